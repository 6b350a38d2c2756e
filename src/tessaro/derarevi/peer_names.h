// The names that the DeraRevi gateway and its other peers know this library by.
#pragma once

#include <string_view>

namespace tessaro::derarevi {

// The XML gateway's documents.
inline constexpr std::string_view kXmlProtocolName = "DeraReviXML";
inline constexpr std::string_view kXmlProtocolVersion = "1.5.0";
inline constexpr std::string_view kXmlSdkName = "DeraReviXMLClient-Posx";
inline constexpr std::string_view kXmlSdkVersion = "1.6.0.0";
inline constexpr std::string_view kGatewayReferenceElement = "DeraReviReference";

// The XML gateway's HTTP headers.
inline constexpr std::string_view kTerminalIdHeader = "DeraReviV2-TerminalID";
inline constexpr std::string_view kTransactionGuidHeader = "DeraReviV2-TransactionGUID";
inline constexpr std::string_view kOperationTokenHeader = "DeraReviV2-OperationToken";
/// The notification has always spelt it with a small "t".
inline constexpr std::string_view kNotificationTokenHeader = "DeraReviV2-Operationtoken";
inline constexpr std::string_view kOperationGuidHeader = "DeraReviV2-OperationGUID";
inline constexpr std::string_view kTransferModeHeader = "DeraReviV2-TransferMode";
inline constexpr std::string_view kPullIntervalHeader = "DeraReviV2-TransferModePullIntervalTimeout";

// How the accessory names of each PIN pad family begin.
inline constexpr std::string_view kMelvoNamePrefixes[]{"Melvo", "WorldPay-A"};
inline constexpr std::string_view kThyronNamePrefixes[]{"PayCell_MPT", "Thyron-MPT", "PosMate"};
inline constexpr std::string_view kBluepad50NamePrefixes[]{"DBP0"};

inline constexpr std::string_view kMelvoMake = "Melvo";
// The accessory protocols that are looked for unless the application names others.
inline constexpr std::string_view kPinPadProtocols[]{"com.melvo.shuttle", "com.datecs.pinpad", "com.thyron"};

// What the gateway calls a signature and a device event.
inline constexpr std::string_view kSignatureImageProperty = "signature-image";
inline constexpr std::string_view kSignatureMediaTypeProperty = "signature-image-media-type";
inline constexpr std::string_view kUnknownDeviceEvent = "device_unknown";

// How a report to the maker's server names this gateway and its reader.
inline constexpr std::string_view kReportGatewayName = "DodivaDuda";
inline constexpr std::string_view kReportModuleName = "M-10";

// Terminal management's documents. It knows this library under that platform and maker, wherever it runs.
inline constexpr std::string_view kTmsRootElement = "DeraReviTms";
inline constexpr std::string_view kTmsTerminalFormat = "derarevi";
inline constexpr std::string_view kTmsPlatformName = "iOS";
inline constexpr std::string_view kTmsManufacturerName = "Apple";
inline constexpr std::string_view kTmsBluepad50Prefix = "Datecs-BluePad-50-";
inline constexpr std::string_view kTmsBluepad50ContactlessPrefix = "Datecs-BluePad-50-Ctls-";

// The merchant web service.
inline constexpr std::string_view kSoapPath = "/SOAP.asmx";
inline constexpr std::string_view kSoapSessionCookie = "SoapSessionId";
inline constexpr std::string_view kXmlSchemaInstanceNamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view kXmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view kSoapEnvelopeNamespace = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSoapEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";

}  // namespace tessaro::derarevi
