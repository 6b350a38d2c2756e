/*
 * Decides which TLV tag numbers are known and gives their names. One constant table, sorted by
 * number, serves both questions through a single binary search. Name lookups fall back to a fixed
 * text, while the description replaces an unknown number with a marker and raises a flag. The
 * outlines print numbers rather than names, for diagnostics. The table is the only shared data and
 * is never changed, so lookups need no setup or order.
 */
#include "tessaro/melvo/tags.h"

#include <fmt/format.h>

#include <algorithm>

namespace tessaro::melvo {
namespace {

// Also stands in the table itself, for 0x9F18 and for the marker. Getting this name therefore does
// not prove that a tag is unknown; only the search in findKnownTag tells.
constexpr std::string_view kNoName = "UNKNOWN";

// The number is the tag's bytes read as one big-endian value, so 0x5A is a tag of one byte, 0x9F02
// of two and 0xDFAE02 of three. The name is a view of a string literal, which lives as long as the
// program.
struct KnownTag {
  TagNumber number;
  std::string_view name;
};

// Keep this in ascending order of number, which puts tags of one byte before those of two and
// three. A new 0x9F22 would go between 0x9F21 and 0x9F23. Adding a row also changes behaviour:
// descriptionItemByTag then keeps that number instead of giving the marker, so code that looks for
// the marker no longer meets it. Names are labels, not keys: 0xDFA101 and 0xDFA201 differ only in
// the case of their names.
constexpr KnownTag kKnownTags[] = {
    {0x48, "Card_Status"},
    {0x4F, "AID"},
    {0x50, "Application_Label"},
    {0x57, "Track_2_Equivalent_Data"},
    {0x5A, "Application_Primary_Account_Number_PAN"},
    {0x61, "Application_Template"},
    {0x63, "ICC_Answer_To_Reset"},
    {0x6F, "FCI_Template"},
    {0x70, "Read_Record_response"},
    {0x71, "Issuer_Script_Template_1_71"},
    {0x72, "Issuer_Script_Template_1_72"},
    {0x77, "Response_Message_Template_Format_2"},
    {0x80, "File_Size"},
    {0x81, "Amount_Authorised_Binary"},
    {0x82, "Application_Interchange_Profile"},
    {0x84, "DF_Name"},
    {0x86, "Issuer_Script_Command"},
    {0x87, "Application_Priority_Indicator"},
    {0x88, "SFI"},
    {0x8A, "Authorisation_Response_Code"},
    {0x8C, "Card_Risk_Management_Data_Object_List_1_CDOL1"},
    {0x8D, "Card_Risk_Management_Data_Object_List_2_CDOL2"},
    {0x8E, "Cardholder_Verification_Method_CVM_List"},
    {0x8F, "Certification_Authority_Public_Key_Index"},
    {0x90, "Issuer_Public_Key_Certificate"},
    {0x91, "Issuer_Authentication_Data"},
    {0x92, "Issuer_Public_Key_Remainder"},
    {0x93, "Signed_Static_Application_Data"},
    {0x94, "Application_File_Locator_AFL"},
    {0x95, "Terminal_Verification_Results"},
    {0x97, "Transaction_Certificate_Data_Object_List_TDOL"},
    {0x9A, "Date"},
    {0x9B, "Transaction_Status_Information"},
    {0x9C, "Transaction_Type"},
    {0xA5, "FCI_Proprietary_Template"},
    {0xC0, "Decision"},
    {0xC2, "Acquirer_Index"},
    {0xC3, "Status_Code"},
    {0xC4, "Status_Text"},
    {0xC5, "PIN_Retry_Counter"},
    {0xE0, "Command_Data"},
    {0xE1, "Response_Data"},
    {0xE2, "Decision_Required"},
    {0xE3, "Transaction_Approved"},
    {0xE4, "Online_Authorisation_Required"},
    {0xE5, "Transaction_Declined"},
    {0xE6, "Terminal_Status_Changed"},
    {0xED, "Configuration_Information"},
    {0xEE, "Encrypted_Data"},
    {0xEF, "Software_Information"},
    {0x5F20, "Cardholder_Name"},
    {0x5F24, "Application_Expiration_Date"},
    {0x5F25, "Application_Effective_Date"},
    {0x5F28, "Issuer_Country_Code"},
    {0x5F2A, "Transaction_Currency_Code"},
    {0x5F2D, "Language_Preference"},
    {0x5F30, "Service_Code"},
    {0x5F34, "Application_Primary_Account_Number_PAN_Sequence_Number"},
    {0x5F36, "Transaction_Currency_Exponent"},
    {0x9C00, "Transaction_Information_Status_sale"},
    {0x9C01, "Transaction_Information_Status_cash"},
    {0x9C09, "Transaction_Information_Status_cashback"},
    {0x9F01, "Acquirer_Identifier"},
    {0x9F02, "Amount_Authorised_Numeric"},
    {0x9F03, "Amount_Other_Numeric"},
    {0x9F04, "Amount_Other_Binary"},
    {0x9F05, "Application_Discretionary_Data"},
    {0x9F06, "Application_Identifier_AID_terminal"},
    {0x9F07, "Application_Usage_Control"},
    {0x9F08, "ICC_Application_Version_Number"},
    {0x9F09, "Term_Application_Version_Number"},
    {0x9F0B, "Cardholder_Name_Extended"},
    {0x9F0D, "Issuer_Action_Code_Default"},
    {0x9F0E, "Issuer_Action_Code_Denial"},
    {0x9F0F, "Issuer_Action_Code_Online"},
    {0x9F10, "Issuer_Application_Data"},
    {0x9F11, "Issuer_Code_Table_Index"},
    {0x9F12, "Application_Preferred_Name"},
    {0x9F13, "Last_Online_Application_Transaction_Counter_ATC_Register"},
    {0x9F14, "Lower_Consecutive_Offline_Limit"},
    {0x9F17, "Personal_Identification_Number_PIN_Try_Counter"},
    {0x9F18, kNoName},
    {0x9F1A, "Terminal_Country_Code"},
    {0x9F1B, "Terminal_Floor_Limit"},
    {0x9F1C, "Terminal_ID"},
    {0x9F1E, "Interface_Device_Serial_Number"},
    {0x9F1F, "Track_1_Discretionary_Data"},
    {0x9F20, "Track_2_Discretionary_Data"},
    {0x9F21, "Time"},
    {0x9F23, "Upper_Consecutive_Offline_Limit"},
    {0x9F26, "Application_Cryptogram"},
    {0x9F27, "Cryptogram_Information_Data"},
    {0x9F2D, "ICC_PIN_Encipherment_Public_Key_Certificate"},
    {0x9F2E, "ICC_PIN_Encipherment_Public_Key_Exponent"},
    {0x9F2F, "ICC_PIN_Encipherment_Public_Key_Remainder"},
    {0x9F32, "Issuer_Public_Key_Exponent"},
    {0x9F33, "Terminal_Capabilities"},
    {0x9F34, "Cardholder_Verification_Method_CVM_Results"},
    {0x9F35, "Terminal_Type"},
    {0x9F36, "Application_Transaction_Counter_ATC"},
    {0x9F37, "Unpredictable_Number"},
    {0x9F38, "Processing_Options_Data_Object_List_PDOL"},
    {0x9F39, "POS_Entry_Mode"},
    {0x9F3B, "Application_Reference_Currency"},
    {0x9F40, "Terminal_Capabilities_Add"},
    {0x9F41, "Transaction_Sequence_Counter"},
    {0x9F42, "Application_Currency_Code"},
    {0x9F43, "Application_Reference_Currency_Exponent"},
    {0x9F44, "Application_Currency_Exponent"},
    {0x9F46, "ICC_Public_Key_Certificate"},
    {0x9F47, "ICC_Public_Key_Exponent"},
    {0x9F48, "ICC_Public_Key_Remainder"},
    {0x9F49, "Dynamic_Data_Authentication_Data_Object_List_DDOL"},
    {0x9F4A, "Static_Data_Authentication_Tag_List"},
    {0x9F4B, "Signed_Dynamic_Application_Data"},
    {0x9F4C, "ICC_Dynamic_Number"},
    {0x9F53, "Transaction_Category_Code"},
    {0x9F5B, "Issuer_Script_Results"},
    {0x9F66, "Terminal_Transaction_Qualifier"},
    {0x9F6E, "Custom_Issuer_Data"},
    {0x9F7E, "Mobile_Support_Indicator"},
    {0xBF0C, "File_Control_Information_FCI_Issuer_Discretionary_Data"},
    {0xDF0D, "Identifier"},
    {0xDF28, "Cardholder_Verification_Status"},
    {0xDF30, "Contactless_Kernal_And_Mode"},
    {0xDF7F, "Version"},
    {0xE001, "Partial_AID_Selection_Allowed"},
    {0xFF0D, "Terminal_Action_Code_DEFAULT"},
    {0xFF0E, "Terminal_Action_Code_OFFLINE"},
    {0xFF0F, "Terminal_Action_Code_ONLINE"},
    {0xDF8104, "Balance_Before_Generate_AC"},
    {0xDF8105, "Balance_After_Generate_AC"},
    {0xDFA101, "Pin_Digit_Status"},
    {0xDFA102, "Pin_ENtry_Status"},
    {0xDFA201, "PIN_Digit_Status"},
    {0xDFA202, "PIN_Entry_Status"},
    {0xDFA203, "Configure_TRM_Stage"},
    {0xDFA204, "Configure_Application_Selection"},
    {0xDFA205, "Keyboard_Data"},
    {0xDFA206, "Secure_Prompt"},
    {0xDFA207, "Number_Format"},
    {0xDFA208, "Numeric_Data"},
    {0xDFA209, "Battery_Data"},
    {0xDFA20A, "Battery_Percentage"},
    {0xDFA301, "Stream_Offset"},
    {0xDFA302, "Stream_Size"},
    {0xDFA303, "Stream_timeout"},
    {0xDFA304, "File_md5sum"},
    {0xDFAB01, "Barcode_scan"},
    {0xDFAE01, "P2PE_Status"},
    {0xDFAE02, "SRED_Data"},
    {0xDFAE03, "SRED_KSN"},
    {0xDFAE04, "Online_PIN_Data"},
    {0xDFAE05, "Online_PIN_KSN"},
    {0xDFAE06, "Message_Authentication_Code"},
    {0xDFAE07, "MAC_Result"},
    {0xDFAE22, "Masked_Track_2"},
    {0xDFAE57, "ICC_Masked_Track_2"},
    {0xDFAE5A, "Masked_PAN"},
    {0xDFAE6B, "ICC_Alternative_Masked_Track_2"},
    {0xDFDF00, "Transaction_Info_Status_bits"},
    {0xDFDF01, "Revoked_certificates_list"},
    {0xDFDF02, "Online_DOL"},
    {0xDFDF03, "Referral_DOL"},
    {0xDFDF04, "ARPC_DOL"},
    {0xDFDF05, "Reversal_DOL"},
    {0xDFDF06, "AuthResponse_DO"},
    {0xDFDF09, "PSE_Directory"},
    {0xDFDF10, "Threshold_Value_for_Biased_Random_Selection"},
    {0xDFDF11, "Target_Percentage_for_Biased_Random_Selection"},
    {0xDFDF12, "Maximum_Target_Percentage_for_Biased_Random_Selection"},
    {0xDFDF13, "Default_CVM"},
    {0xDFDF16, "Issuer_script_size_limit"},
    {0xDFDF17, "Log_DOL"},
    {tag::kUnknownMarker, kNoName},
};
// The binary search gives wrong answers on an unsorted table, so a row in the wrong place stops
// the build. Equal neighbours pass this check; the search would then find the first of them and
// the second would never be used.
static_assert(std::ranges::is_sorted(kKnownTags, {}, &KnownTag::number));

// Gives a pointer into the constant table, valid for the whole run, or null for a number without a
// row.
const KnownTag* findKnownTag(TagNumber number) {
  // This finds the first row whose number is not below the one asked for, which need not be a
  // match: 0x49 lands on the row of 0x4F.
  const KnownTag* found = std::ranges::lower_bound(kKnownTags, number, {}, &KnownTag::number);
  // The end check must come first, because a number above all rows gives the end, which must not
  // be read. The comparison then turns away near misses such as 0x4F for 0x49.
  return found != std::end(kKnownTags) && found->number == number ? found : nullptr;
}

}  // namespace

// There is a name for whatever number comes in: 0x5F24 gives "Application_Expiration_Date", and
// 0x49, which has no row, gives "UNKNOWN". The view stays valid, as it refers to a literal.
std::string_view tagNameWithTag(TagNumber number) {
  const KnownTag* known = findKnownTag(number);
  return known ? known->name : kNoName;
}

// Returns the number to use and leaves storing it to the caller. 0x9F02 comes back unchanged; 0x49
// comes back as the marker, so the caller must keep the original number itself if it still needs
// it.
TagNumber MPIDescription::descriptionItemByTag(TagNumber number) {
  if (findKnownTag(number)) return number;
  // The flag is only ever raised here: a later call with a known number does not lower it.
  unknown = true;
  return tag::kUnknownMarker;
}

// At least two hexadecimal digits are printed, and longer tags take as many as they need: 0x5A
// gives "MPIDescription(0x5A)" and 0x9F02 gives "MPIDescription(0x9F02)".
std::string MPIDescription::outline() const { return fmt::format("MPIDescription(0x{:02X})", tag); }

std::string MPITag::outline() const {
  // The description's outline already ends in the number, so it appears twice:
  // "MPIDescription(0x5A)(0x5A)". Both come from the same field and cannot differ.
  return fmt::format("{}(0x{:02X})", tagDescription.outline(), tagDescription.tag);
}

}  // namespace tessaro::melvo
