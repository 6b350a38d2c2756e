/*
 * Keeps one constant table of commands and derives from it their names, their automatic replies
 * and a dictionary from name to number. A received ID becomes a Command through
 * getCommandByCommandID, and automaticAcknowledgement then tells which reply belongs to it, if
 * any. These lookups share findRow, so a command without a row has neither a name nor a reply. A
 * few commands have one-byte IDs; they are printed shorter and are not accepted as received
 * two-byte IDs. Nothing here changes at run time, so the functions can be called in any order.
 */
#include "tessaro/navok/engine/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tessaro::navok {
namespace {

using enum Command;

// A row ties a command to its spelling and, where there is one, to the reply that the host owes
// for it.
struct Row {
  Command command;
  // Views a string literal, so a name handed out by commandName stays valid for the whole run.
  std::string_view name;
  // Empty where no automatic reply exists. The HostAck rows leave it empty too, so an
  // acknowledgement is never itself acknowledged. The default lets such rows be written with the
  // command alone.
  std::optional<Command> acknowledgement{};
};

// Gives the first two fields of a row from one word, so the text cannot differ from the
// enumerator. Renaming an enumerator therefore also changes what commandName returns and the keys
// of GetCmdSetDict.
#define NAMED(command) command, #command
// A reply needs a row of its own besides being named in the row it answers; without one it would
// have no name, and isHostAcknowledgement would say no to it. By the numbers in the names, a reply
// is the received number plus one with the top bit set, so 0x0102 is answered by 0x8103. The pairs
// are written out and not computed, because many received commands, such as
// DeviceResult_GetKsn_0x0239, have no automatic reply.
constexpr auto kCommands = std::to_array<Row>({
    {NAMED(HostCmd_Init_0x50)},
    {NAMED(DeviceResult_Init_0x5001)},
    {NAMED(kCmdSet_BluetoothStartUp_0x55)},
    {NAMED(kCmdSet_StartUp_0x66)},
    {NAMED(HostCmd_IsDeviceHere_Freq_9000and5000)},
    {NAMED(HostCmd_GetDeviceInfo_0x8000)},
    {NAMED(DeviceResult_GetDeviceInfo_0x0001)},
    {NAMED(HostCmd_PowerOffDevice_0x8004)},
    {NAMED(DeviceAck_PowerOffDevice_0x0005)},
    {NAMED(HostCmd_RequestLogin_0x800A)},
    {NAMED(DeviceResult_RequestLogin_0x000B)},
    {NAMED(HostCmd_RequestLogout_0x800C)},
    {NAMED(DeviceResult_RequestLogout_0x000D)},
    {NAMED(HostCmd_Echo_0x800E)},
    {NAMED(DeviceResult_Echo_0x000F)},
    {NAMED(DeviceResult_PowerOff_0x0010)},
    {NAMED(HostCmd_GenericCancel_0x8010)},
    {NAMED(DeviceResult_GenericCancel_0x0011)},
    {NAMED(HostCmd_ForceDisconnectBT_0x802A)},
    {NAMED(DeviceResult_ForceDisconnectBT_0x002B)},
    {NAMED(HostCmd_VerifySessionToken_0x802E)},
    {NAMED(DeviceAck_VerifySessionToken_0x002F)},
    {NAMED(HostCmd_HostRequestEnableBluetooth_0x8032)},
    {NAMED(DeviceAck_HostRequestEnableBluetooth_0x0033)},
    {NAMED(HostCmd_KeyExchange_0x8034)},
    {NAMED(DeviceResult_KeyExchange_0x0035)},
    {NAMED(DeviceCmd_RequestClearDisplay_0x0006), HostAck_RequestClearDisplay_0x8007},
    {NAMED(HostAck_RequestClearDisplay_0x8007)},
    {NAMED(DeviceCmd_RequestDisplayText_0x0008), HostAck_RequestDisplayTextAck_0x8009},
    {NAMED(HostAck_RequestDisplayTextAck_0x8009)},
    {NAMED(HostCmd_CheckCardMode_0x8100)},
    {NAMED(DeviceAck_EnableCheckCardModeAck_0x0101)},
    {NAMED(DeviceResult_ReturnCheckCardResult_0x0102), HostAck_ReturnCheckCardResult_0x8103},
    {NAMED(HostAck_ReturnCheckCardResult_0x8103)},
    {NAMED(HostCmd_StartPinEntry_0x8104)},
    {NAMED(DeviceAck_StartPinEntry_0x0105)},
    {NAMED(DeviceResult_ReturnPinEntryResult_0x0106), HostAck_ReturnPinEntryResult_0x8107},
    {NAMED(HostAck_ReturnPinEntryResult_0x8107)},
    {NAMED(HostCmd_StartPrintMode_0x8108)},
    {NAMED(DeviceAck_StartPrintMode_0x0109)},
    {NAMED(DeviceCmd_DeviceRequestPrintData_0x010A), HostAck_DeviceRequestPrintData_0x810B},
    {NAMED(HostAck_DeviceRequestPrintData_0x810B)},
    {NAMED(HostCmd_SendPrintData_0x8116)},
    {NAMED(DeviceAck_SendPrintData_0x0117)},
    {NAMED(DeviceCmd_PrintResult_0x010C), HostAck_PrintResult_0x810D},
    {NAMED(HostAck_PrintResult_0x810D)},
    {NAMED(DeviceCmd_PrintDataEnd_0x0118), HostAck_PrintDataEnd_0x8119},
    {NAMED(HostAck_PrintDataEnd_0x8119)},
    {NAMED(HostCmd_EncryptData_0x810E)},
    {NAMED(DeviceAck_EncryptData_0x010F)},
    {NAMED(DeviceResult_EncryptData_0x0112), HostAck_EncryptData_0x8113},
    {NAMED(HostAck_EncryptData_0x8113)},
    {NAMED(DeviceCmd_RequestTerminalTime_0x0110), HostAck_RequestTerminalTime_0x8111},
    {NAMED(HostAck_RequestTerminalTime_0x8111)},
    {NAMED(HostCmd_sendTerminalTime_0x8114)},
    {NAMED(DeviceAck_sendTerminalTime_0x0115)},
    {NAMED(HostCmd_StartEmv_0x8200)},
    {NAMED(DeviceAck_StartEmv_0x0201)},
    {NAMED(HostCmd_EnableAmountMode_0x8202)},
    {NAMED(DeviceAck_EnableAmountMode_0x0203)},
    {NAMED(DeviceCmd_ReturnAmountResult_0x0204), HostAck_ReturnAmountResult_0x8205},
    {NAMED(HostAck_ReturnAmountResult_0x8205)},
    {NAMED(DeviceCmd_ReturnAmountConfirmResult_0x0208), HostAck_ReturnAmountConfirmResult_0x8209},
    {NAMED(HostAck_ReturnAmountConfirmResult_0x8209)},
    {NAMED(DeviceCmd_RequestSetAmount_0x0240), HostAck_RequestSetAmount_0x8241},
    {NAMED(HostAck_RequestSetAmount_0x8241)},
    {NAMED(HostCmd_SetAmount_0x8206)},
    {NAMED(DeviceAck_SetAmount_0x0207)},
    {NAMED(DeviceCmd_RequestSelectApplication_0x020A), HostAck_RequestSelectApplication_0x820B},
    {NAMED(HostAck_RequestSelectApplication_0x820B)},
    {NAMED(HostResult_SelectApplication_0x820C)},
    {NAMED(DeviceAck_SelectApplication_0x020D)},
    {NAMED(DeviceCmd_RequestPinEntry_0x0212), HostAck_RequestPinEntry_0x8213},
    {NAMED(HostAck_RequestPinEntry_0x8213)},
    {NAMED(HostResult_sendPinEntryResult_0x8214)},
    {NAMED(DeviceAck_sendPinEntryResult_0x0215)},
    {NAMED(DeviceResult_ReturnPinEntryResult_0x0210), HostAck_ReturnPinEntryResult_0x8211},
    {NAMED(HostAck_ReturnPinEntryResult_0x8211)},
    {NAMED(DeviceCmd_LargeEmvData_0x0248), HostAck_LargeEmvData_0x8249},
    {NAMED(HostAck_LargeEmvData_0x8249)},
    {NAMED(HostCmd_sendOnlineProcessResult_0x8218)},
    {NAMED(DeviceAck_sendOnlineProcessResult_0x0219)},
    {NAMED(DeviceCmd_ReturnTransactionResult_0x0226), HostAck_ReturnTransactionResult_0x8227},
    {NAMED(HostAck_ReturnTransactionResult_0x8227)},
    {NAMED(DeviceCmd_RequestFinalConfirm_0x0228), HostAck_RequestFinalConfirm_0x8229},
    {NAMED(HostAck_RequestFinalConfirm_0x8229)},
    {NAMED(HostCmd_finalConfirm_0x822A)},
    {NAMED(DeviceAck_finalConfirm_0x022B)},
    {NAMED(DeviceCmd_RequestVerifyID_0x0232), HostAck_RequestVerifyID_0x8233},
    {NAMED(HostAck_RequestVerifyID_0x8233)},
    {NAMED(HostResult_VerifyID_0x822C)},
    {NAMED(DeviceAck_VerifyID_0x022D)},
    {NAMED(HostCmd_CheckServerConnectivity_0xXXXX)},
    {NAMED(HostCmd_GetEmvCardData_0x822E)},
    {NAMED(DeviceAck_GetEmvCardData_0x022F)},
    {NAMED(DeviceResult_GetEmvCardData_0x0230), HostAck_GetEmvCardData_0x8231},
    {NAMED(HostAck_GetEmvCardData_0x8231)},
    {NAMED(HostCmd_zoderExchangeApdu_0x8234)},
    {NAMED(DeviceResult_zoderExchangeApdu_0x0235)},
    {NAMED(HostCmd_EncryptPin_0x8236)},
    {NAMED(DeviceResult_EncryptPin_0x0237)},
    {NAMED(HostCmd_GetKsn_0x8238)},
    {NAMED(DeviceResult_GetKsn_0x0239)},
    {NAMED(HostCmd_GetPhoneNumber_0x823A)},
    {NAMED(DeviceAck_GetPhoneNumber_0x023B)},
    {NAMED(DeviceResult_GetPhoneNumber_0x023C), HostAck_GetPhoneNumber_0x823D},
    {NAMED(HostAck_GetPhoneNumber_0x823D)},
    {NAMED(DeviceCmd_DeviceRequestCard_0x023E), HostAck_DeviceRequestCard_0x823F},
    {NAMED(HostAck_DeviceRequestCard_0x823F)},
    {NAMED(HostCmd_APDU_PowerOnIcc_0x8250)},
    {NAMED(DeviceResult_APDU_PowerOnIcc_0x0251)},
    {NAMED(HostCmd_APDU_PowerOfIcc_0x8252)},
    {NAMED(DeviceResult_APDU_PowerOffIcc_0x0253)},
    {NAMED(HostCmd_APDU_ExchangeCommand_0x8254)},
    {NAMED(DeviceResult_APDU_ExchangeCommand_0x0255)},
    {NAMED(HostCmd_NFC_PowerOnNfc_0x8260)},
    {NAMED(DeviceResult_NFC_PowerOnNfc_0x0261)},
    {NAMED(HostCmd_NFC_PowerOfNfc_0x8262)},
    {NAMED(DeviceResult_NFC_PowerOffNfc_0x0263)},
    {NAMED(HostCmd_NFC_ExchangeCommand_0x8264)},
    {NAMED(DeviceResult_NFC_ExchangeCommand_0x0265)},
    {NAMED(HostCmd_ReadTerminalSetting_0x8270)},
    {NAMED(DeviceResult_ReadTerminalSetting_0x0271)},
    {NAMED(HostCmd_UpdateTerminalSetting_0x8272)},
    {NAMED(DeviceResult_UpdateTerminalSetting_0x0273)},
    {NAMED(HostCmd_GetEmvCardBalance_0x8274)},
    {NAMED(DeviceAck_GetEmvCardBalance_0x0275)},
    {NAMED(DeviceResult_GetEmvCardBalance_0x0276), HostAck_GetEmvCardBalance_0x8277},
    {NAMED(HostAck_GetEmvCardBalance_0x8277)},
    {NAMED(HostCmd_GetEmvTransactionLog_0x8278)},
    {NAMED(DeviceAck_GetEmvTransactionLog_0x0279)},
    {NAMED(DeviceResult_GetEmvTransactionLog_0x027A), HostAck_GetEmvTransactionLog_0x827B},
    {NAMED(HostAck_GetEmvTransactionLog_0x827B)},
    {NAMED(HostCmd_GetEmvLoadLog_0x827C)},
    {NAMED(DeviceAck_GetEmvLoadLog_0x027D)},
    {NAMED(DeviceResult_GetEmvLoadLog_0x027E), HostAck_GetEmvLoadLog_0x827F},
    {NAMED(HostAck_GetEmvLoadLog_0x827F)},
    {NAMED(HostCmd_CAPK_getCAPKList_0x8280)},
    {NAMED(DeviceResult_CAPK_getCAPKList_0x0281)},
    {NAMED(HostCmd_CAPK_getCAPKDetail_0x8282)},
    {NAMED(DeviceResult_CAPK_getCAPKDetail_0x0283)},
    {NAMED(HostCmd_CAPK_findCAPKLocation_0x8284)},
    {NAMED(DeviceResult_CAPK_findCAPKLocation_0x0285)},
    {NAMED(HostCmd_CAPK_updateCAPK_0x8286)},
    {NAMED(DeviceResult_CAPK_updateCAPK_0x0287)},
    {NAMED(HostCmd_CAPK_getEmvReportList_0x8288)},
    {NAMED(DeviceResult_CAPK_getEmvReportList_0x0289)},
    {NAMED(HostCmd_CAPK_getEmvReport_0x828A)},
    {NAMED(DeviceResult_CAPK_getEmvReport_0x028B)},
    {NAMED(HostCmd_OTA_GenericCmd_0x8300)},
    {NAMED(DeviceResult_OTA_GenericCmd_0x0301)},
    {NAMED(HostCmd_InjectSessionKey_0x8306)},
    {NAMED(DeviceResult_InjectSessionKey_0x0307)},
    {NAMED(HostCmd_InjectMasterKey_SetTSK_0x8C32)},
    {NAMED(DeviceResult_InjectMasterKey_SetTSK_0x0C33)},
    {NAMED(HostCmd_InjectMasterKey_SetTKEK_0x8C36)},
    {NAMED(DeviceResult_InjectMasterKey_SetTKEK_0x0C37)},
    {NAMED(HostCmd_InjectMasterKey_SetTCMACK_0x8C3A)},
    {NAMED(DeviceResult_InjectMasterKey_SetTCMACK_0x0C3B)},
    {NAMED(HostCmd_InjectMasterKey_InjectKeybundle_0x8C3E)},
    {NAMED(DeviceResult_InjectMasterKey_InjectKeybundle_0x0C3F)},
});
#undef NAMED

// Searches from the top and gives the first match, or null for a command that is not in the table.
// The row lies in the constant table, so the pointer does not expire.
const Row* findRow(Command command) {
  const auto* row = std::ranges::find(kCommands, command, &Row::command);
  return row == kCommands.end() ? nullptr : row;
}

// The commands are listed because the size of the number does not tell:
// DeviceResult_GetDeviceInfo_0x0001 is small as well, yet its ID has two bytes.
bool hasOneByteID(Command command) {
  return command == HostCmd_Init_0x50 || command == kCmdSet_BluetoothStartUp_0x55 || command == kCmdSet_StartUp_0x66 ||
         command == HostCmd_IsDeviceHere_Freq_9000and5000;
}

}  // namespace

// Gives nothing for an ID that has no row. The direction is not checked, so the ID of a host
// command is accepted as well as that of a device command.
std::optional<Command> getCommandByCommandID(std::uint16_t id) {
  // The cast takes any number, even one that no enumerator has, so the result must be looked up
  // before it is handed out.
  const auto command = static_cast<Command>(id);
  // The second test keeps a two-byte 0x0055 from being taken for kCmdSet_BluetoothStartUp_0x55,
  // which is known only by its single byte.
  if (!findRow(command) || hasOneByteID(command)) return std::nullopt;
  return command;
}

// An unknown command gives an empty name and no error, and isHostAcknowledgement relies on that to
// answer no.
std::string_view commandName(Command command) {
  const Row* row = findRow(command);
  return row ? row->name : "";
}

std::string commandID(Command command) {
  // The inner braces take the width from the last argument: 0x0102 becomes "0102" and 0x50 becomes
  // "50". The table is not consulted, so a command without a row is still printed, with four
  // digits.
  return fmt::format("{:0{}X}", static_cast<unsigned>(command), hasOneByteID(command) ? 2 : 4);
}

// An empty answer covers two cases, a command that is not in the table and one that needs no
// automatic reply.
std::optional<Command> automaticAcknowledgement(Command received) {
  const Row* row = findRow(received);
  return row ? row->acknowledgement : std::nullopt;
}

// Goes by the spelling in the table, so a new acknowledgement from the host must have a name that
// begins with HostAck. Names that begin with DeviceAck do not count.
bool isHostAcknowledgement(Command command) { return commandName(command).starts_with("HostAck"); }

// Builds a fresh table on each call, which the caller may change without touching kCommands. It
// also contains the commands with one-byte IDs, which getCommandByCommandID turns away.
CommandTable GetCmdSetDict() {
  CommandTable table;
  for (const Row& row : kCommands) table.emplace(row.name, static_cast<int>(row.command));
  return table;
}

}  // namespace tessaro::navok
