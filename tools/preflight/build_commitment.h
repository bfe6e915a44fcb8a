// The build's commitment: update.record (every file of the payload with its size and SHA-256),
// update.exe written with the record's digest in it, and update.exe signed.
#pragma once

#include <string>
#include <vector>

#include "tools/preflight/build_options.h"
#include "tools/preflight/compare.h"

namespace preflight {

// How update.exe was made from the updater given.
struct Commitment {
    bool recorded = false;          // update.record written, its digest in update.exe
    bool signatureRemoved = false;  // the updater was signed: its signature was taken off first
    bool keptSigned = false;        // --no-record with a signed updater: shipped as it is
};

// The payload record of the update in folder (info.txt and every file under the payload folder
// dir, whose bytes in info.txt are dirBytes), written beside info.txt, and update.exe written
// from updater with the record's SHA-256 in its commitment block: the signature that follows
// covers it. An updater already signed (the release's, a publisher's own) has its signature taken
// off first: the digest would break it, and a signed updater without a record would accept any
// payload under its signer's name. With --no-record the updater is written as it is. false with a
// reason.
bool CommitToPayload(const std::string& folder, const std::string& dir, const std::string& dirBytes,
                     const std::vector<builder::Comparison::Written>& written, const std::string& updater,
                     const std::string& exe, bool noRecord, Commitment* commitment, std::string* why);

// Signs with osslsigncode (Authenticode, SHA-256); the unsigned copy is removed.
bool Sign(const Options& o, const std::string& unsignedPath, const std::string& signedPath);

// A signature the publisher's key makes that Smart App Control refuses is worth a warning.
void WarnOfKeyKind(const std::string& exe);

// The lines of update.record and update.exe under "Writing": how update.exe was made from updater.
void SayUpdaterWritten(const std::string& updater, bool signing, const Commitment& commitment);

}  // namespace preflight
