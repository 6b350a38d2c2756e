// The scanner's default configuration, and the record by which the library knows that it is already there.
#pragma once

#include "tessaro/ikor/barcode/scanner_link.h"

namespace tessaro::ikor {

/// Waits up to 4 s. A record that cannot be read counts as missing.
bool needsDefaultConfiguration(ScannerLink& link);
/// Drops the queued frames, and waits up to 4 s for the scanner.
void sendFactoryReset(ScannerLink& link, iscp::Address command);
/// Only queues frames, and ends with `requestApplicationSettings`. Does nothing while another call is at it.
void writeDefaultConfiguration(ScannerLink& link);
void writeMultiCodeSetUp(ScannerLink& link);
/// The bytes of a named record. Waits up to 4 s.
std::optional<Bytes> readRecord(ScannerLink& link, std::string_view name);
/// Gives the delegate its cue.
void requestApplicationSettings(ICIKORDevice& channel);

}  // namespace tessaro::ikor
