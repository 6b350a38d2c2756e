/*
 * Holds what the engine knows about each command in one constant table: its name, its traits and
 * how long to wait for it. Lookups by ID search that table from the front, and the trait test
 * builds on the lookup, so an ID without a row simply has no traits. The dictionary of names is
 * built from the same rows, plus one extra name. A new command therefore needs an ID in the header
 * and a row here, and nothing changes at run time.
 */
#include "tessaro/navok/old_firmware/commands.h"

#include <algorithm>
#include <array>

namespace tessaro::navok::old_firmware {
namespace {

using enum CommandId;

// For answers too long for one message: they come in pieces, and the response timer goes on
// running when one arrives.
constexpr unsigned kLong = inPieces | keepsTimer;

// Fields left out of a row take the defaults of `CommandInfo`: no traits, six resends with a
// margin of 900 ms plus the playing time, and no limit on the wait for the result. The row of
// `getDeviceInfo` shortens the margin to 500 ms, still adds the playing time and allows 5 s for
// the result. An empty pair of braces, as for `powerOnNfc`, keeps the default waiting rule so that
// a result wait can follow it.
constexpr auto kCommands = std::to_array<CommandInfo>({
    {amount, "kCmdSet_SetAmount_0x04"},
    {amountRequest, "kCmdSet_SetAmount_0x05"},
    {applicationChoice, "kCmdSet_SelectApplicationList_0x06"},
    {applicationList, "kCmdSet_SelectApplicationList_0x07", standalone | inPieces},
    {getDeviceInfo, "kCmdSet_GetDeviceInfo_0x08", 0, {6, 500ms}, 5s},
    {deviceInfo, "kCmdSet_GetDeviceInfo_0x09", standalone},
    {pin, "kCmdSet_EnteringPin_0x0A"},
    {pinRequest, "kCmdSet_EnteringPin_0x0B"},
    {connectivity, "kCmdSet_RequestCheckOnlineConnectivity_0x0C"},
    {connectivityRequest, "kCmdSet_RequestCheckOnlineConnectivity_0x0D"},
    {onlineRequest, "kCmdSet_onRequestOnlineProcess_0x0F", kLong},
    {transactionResult, "kCmdSet_OutputGlobalEmvEnum_TransactionResult_0x11"},
    {onlineResult, "kCmdSet_GetDataFromServer_0x12"},
    {batchData, "kCmdSet_BatchDataCapture_0x15", kLong},
    {transactionLog, "kCmdSet_TransactionLog_0x17", kLong},
    {reversalData, "kCmdSet_ReversalData_0x19", kLong},
    {advice, "kCmdSet_RequestAdvice_0x1B", kLong},
    {referralResult, "kCmdSet_Referral_0x1C"},
    {referralRequest, "kCmdSet_Referral_0x1D"},
    {displayMessage, "kCmdSet_DisplayMessage_0x21"},
    {clearDisplay, "kCmdSet_ClearDisplayMessage_23"},
    {finalConfirm, "kCmdSet_FinalConfirm_0x24"},
    {finalConfirmRequest, "kCmdSet_FinalConfirm_0x25"},
    {powerOnIcc, "kCmdSet_PowerOnIcc_0x26"},
    {powerOnIccResult, "kCmdSet_PowerOnIcc_0x27", standalone},
    {powerOffIcc, "kCmdSet_PowerOffIcc_0x28"},
    {powerOffIccResult, "kCmdSet_PowerOffIcc_0x29", standalone},
    {getKsn, "kCmdSet_getKsn_0x2A", 0, {2, 400ms}},
    {ksnResult, "kCmdSet_getKsn_0x2B", standalone},
    {getEmvCardData, "kCmdSet_getEmvCardData_0x2C", backgroundSensitive, {6, 800ms, false}},
    {emvCardData, "kCmdSet_getEmvCardData_0x2D", standalone | kLong | backgroundSensitive},
    {powerOnNfc, "kCmdSet_PowerOnNfc_0x36", 0, {}, 10s},
    {powerOnNfcResult, "kCmdSet_PowerOnNfc_0x37", standalone},
    {powerOffNfc, "kCmdSet_PowerOffNfc_0x38", 0, {}, 10s},
    {powerOffNfcResult, "kCmdSet_PowerOffNfc_0x39", standalone},
    {nfcExchange, "kCmdSet_NfcDataExchange_0x3A", backgroundSensitive, {}, 20s},
    {nfcExchangeResult, "kCmdSet_NfcDataExchange_0x3B", standalone | backgroundSensitive},
    {readFelica, "kCmdSet_ReadFelicaCardData_0x3C", 0, {}, 6s},
    {felicaData, "kCmdSet_ReadFelicaCardData_0x3D", standalone | unacknowledged},
    {fastNfcExchange, "kCmdSet_NfcDataExchange_Fast_0x3E", 0, {2, 2s, false}},
    {encryptPin, "kCmdSet_encryptPin_0x40"},
    {encryptedPin, "kCmdSet_encryptPin_0x41", standalone},
    {encryptData, "kCmdSet_encryptData_0x42", 0, {6, 1600ms}},
    {encryptedData, "kCmdSet_encryptData_0x43", standalone | keepsTimer},
    {verifyId, "kCmdSet_VerifyID_0x44"},
    {verifyIdRequest, "kCmdSet_VerifyID_0x45"},
    {updateSetting, "kCmdSet_UpdateTerminalSetting_0x46", 0, {}, 5s},
    {updateSettingResult, "kCmdSet_UpdateTerminalSetting_0x47", standalone},
    {readSetting, "kCmdSet_ReadTerminalSetting_0x48", 0, {}, 5s},
    {readSettingResult, "kCmdSet_ReadTerminalSetting_0x49", standalone},
    {failureMessage, "kCmdSet_onReturnFailureMessage_0x4D", kLong},
    {powerDown, "kCmdSet_PowerDown_0x4E", standalone | keepsTimer | unacknowledged},
    {formatProbe, "kCmdSet_CheckFirmwareVersion_0x50", 0, {1, 500ms, false}},
    {formatProbeResult, "kCmdSet_CheckFirmwareVersion_0x51", standalone},
    {getCapkList, "kCmdSet_CAPK_getCAPKList_0x60", standalone},
    {capkList, "kCmdSet_CAPK_getCAPKList_0x61", standalone},
    {getCapkDetail, "kCmdSet_CAPK_getCAPKDetail_0x64", standalone},
    {capkDetail, "kCmdSet_CAPK_getCAPKDetail_0x65", standalone},
    {findCapk, "kCmdSet_CAPK_findCAPKLocation_0x66", standalone},
    {capkLocation, "kCmdSet_CAPK_findCAPKLocation_0x67", standalone},
    {updateCapk, "kCmdSet_CAPK_updateCAPK_0x68", standalone},
    {updateCapkResult, "kCmdSet_CAPK_updateCAPK_0x69", standalone},
    {getReportList, "kCmdSet_CAPK_getEmvReportList_0x6A", standalone},
    {reportList, "kCmdSet_CAPK_getEmvReportList_0x6B", standalone},
    {getReport, "kCmdSet_CAPK_getEmvReport_0x6C", standalone},
    {report, "kCmdSet_CAPK_getEmvReport_0x6D", standalone},
    {zoderApdu, "kCmdSet_ExchangeApdu_0x76", 0, {}, 5s},
    {zoderApduResult, "kCmdSet_ExchangeApdu_0x77", standalone},
    {apdu, "kCmdSet_APDU_Send_0x78", backgroundSensitive},
    {apduResult, "kCmdSet_APDU_Receive_0x79", standalone | kLong | backgroundSensitive},
    {checkCard, "kCmdSet_CheckCardStatus_0x7A", 0, {6, 500ms}},
    {checkCardResult, "kCmdSet_CheckCardStatus_0x7B", standalone},
    {cancelCheckCard, "kCmdSet_CancelCheckCard_0x7E", standalone},
    {terminalTime, "kCmdSet_TerminalTime_0x80"},
    {terminalTimeRequest, "kCmdSet_TerminalTime_0x81"},
    {startEmv, "kCmdSet_StartEMV_0x86", backgroundSensitive, {6, 500ms}},
    {startEmvWithData, "kCmdSet_StartEmvWithOtherData_0x87", standalone | backgroundSensitive, {6, 400ms}},
    {financialConfirmation, "kCmdSet_onReturnFinancialConfirmationMessage_0x93", kLong},
    {authorisationRequest, "kCmdSet_onRequestAuthorisation_0x95", kLong},
    {financialRequest, "kCmdSet_onRequestFinancialTransaction_0x97", kLong},
    {ack, "kCmdSet_Ack_0xF1", standalone | unacknowledged},
});

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and the caller
// must not free it.
const CommandInfo* findCommand(CommandId id) {
  // The search is linear, so the order of the rows does not matter. Any byte may be cast to
  // `CommandId` and looked up, because the enum has a fixed underlying type; 0x10, for one,
  // matches no row.
  const auto* found = std::ranges::find(kCommands, id, &CommandInfo::id);
  return found == kCommands.end() ? nullptr : found;
}

bool hasTrait(CommandId id, Trait trait) {
  const CommandInfo* command = findCommand(id);
  // The null check comes first, which makes an unknown ID answer false. The traits of
  // `emvCardData` add up to 1 + 2 + 4 + 16 = 23, so `keepsTimer` (4) is found in them and
  // `unacknowledged` (8) is not.
  return command && (command->traits & trait) != 0;
}

CommandTable GetCmdSetDict() {
  // The byte 0x87 goes under two names, as it is both a command of the host and the reader's
  // answer to `startEmv`. A row can hold only one name, so the second is added by hand.
  CommandTable table{{"kCmdSet_StartEMVResult_0x87", byteOf(startEmvWithData)}};
  // The names are taken as they stand in the table, so changing one there changes what users of
  // the dictionary must look up.
  for (const CommandInfo& command : kCommands) table.emplace(command.name, byteOf(command.id));
  return table;
}

}  // namespace tessaro::navok::old_firmware
