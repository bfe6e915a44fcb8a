// update.record, the digest it gives written into update.exe, and the signature over both.
#include "tools/preflight/build_commitment.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "namelist/payload_record.h"
#include "tools/preflight/dryrun/dry_run.h"
#include "platform/sha256.h"
#include "tools/preflight/authenticode.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"
#include "update/update_walk.h"

namespace preflight {

namespace {

constexpr std::size_t kCopyChunk = treeio::kPartBytes;

void Say(const std::string& text) { dryrun::WriteOutput(text + "\n"); }

// Reads the file in kCopyChunk pieces into SHA-256, summing the bytes read into entry->size; a
// read of 0 ends the loop and a negative read fails. entry->path is left to the caller, and on
// failure size and digest are partial.
bool HashFileContent(const std::string& path, RecordEntry* entry) {
    treeio::File in;
    if (!in.OpenForReading(path)) return false;
    hashing::Sha256 hash;
    std::vector<char> chunk(kCopyChunk);
    entry->size = 0;
    for (long long n = in.Read(chunk.data(), chunk.size()); n != 0; n = in.Read(chunk.data(), chunk.size())) {
        if (n < 0) return false;
        hash.Add(chunk.data(), static_cast<std::size_t>(n));
        entry->size += static_cast<uint64_t>(n);
    }
    hash.Digest(entry->digest);
    return true;
}

using HashedFiles = std::map<std::string, const builder::Comparison::Written*>;

// The files of the payload as the updater's own walk meets them, run on the dry run over the
// update folder: the record holds exactly the files the updater checks and copies.
class RecordVisitor : public UpdateVisitor {
public:
    // One file the walk reported, kept until the walk is over so hashing happens outside the dry
    // run.
    struct Met {
        std::string path;  // as the updater forms it
        std::string rel;   // from the payload folder, in UTF-8 with '/', as the comparison keys it
        uint64_t size;
    };
    RecordVisitor(const std::string& dirBytes, std::vector<Met>* met) : dirBytes_(dirBytes), met_(met) {}

    // sourcePath starts with dirBytes and one separator, which are cut off before the CP932 name
    // becomes UTF-8 with '/'. For example, dirBytes "data" and "data\sub\a.dat" give rel
    // "sub/a.dat", the form the comparison's map is keyed by.
    bool File(const char* sourcePath, const char*, const char*, uint64_t size) override {
        const std::string path(sourcePath);
        std::string rel = dryrun::Cp932ToUtf8(path.substr(dirBytes_.size() + 1));
        std::replace(rel.begin(), rel.end(), '\\', '/');
        met_->push_back({path, rel, size});
        return true;
    }

private:
    // Held by reference: the string passed in must outlive the visitor, as RecordPayload's
    // parameter does.
    const std::string& dirBytes_;
    std::vector<Met>* met_;
};

// Records them, the payload folder being dir (UTF-8) in folder. A file the comparison hashed as it
// wrote it is not read again.
bool RecordPayload(const std::string& folder, const std::string& dir, const std::string& dirBytes,
                   const HashedFiles& hashed, std::vector<RecordEntry>* entries) {
    std::string error;
    std::vector<RecordVisitor::Met> met;
    // The walk runs inside the dry run's view of folder. Leave is called before the result is
    // looked at, so a failed walk still leaves the folder.
    if (!dryrun::EnterUpdateFolder(folder, &error)) return false;
    RecordVisitor record(dirBytes, &met);
    // Only a walk that reaches kComplete is used: a cut-short walk would record fewer files than
    // the updater checks.
    const bool whole =
        WalkUpdate(dirBytes.c_str(), nullptr, InstallForm::kTrueNames, ShellFiles(), &record).end == WalkEnd::kComplete;
    dryrun::LeaveUpdateFolder();
    if (!whole) return false;
    const std::string payload = treeio::Join(folder, dir);
    for (const RecordVisitor::Met& file : met) {
        RecordEntry entry;
        entry.path = file.path;
        const auto known = hashed.find(file.rel);
        // A stored digest is reused only when the size also matches what the walk saw. Any other
        // file, or one missing from the map, is read from disk again.
        if (known != hashed.end() && known->second->size == file.size) {
            entry.size = file.size;
            std::memcpy(entry.digest, known->second->digest, kDigestSize);
        } else if (!HashFileContent(treeio::Join(payload, file.rel), &entry)) {
            return false;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool CommitToPayload(const std::string& folder, const std::string& dir, const std::string& dirBytes,
                     const std::vector<builder::Comparison::Written>& written, const std::string& updater,
                     const std::string& exe, bool noRecord, Commitment* commitment, std::string* why) {
    std::string program;
    if (!treeio::ReadHostFile(updater, &program)) {
        *why = Message(Msg::kBuildCannotRead, updater);
        return false;
    }
    // The updater is copied byte for byte, any signature included; keptSigned only reports whether
    // it had one, for SayUpdaterWritten.
    if (noRecord) {
        commitment->keptSigned = authenticode::IsSigned(program);
        if (treeio::WriteNewFile(exe, program)) return true;
        *why = Message(Msg::kBuildCannotWriteInto, folder);
        return false;
    }
    HashedFiles hashed;
    for (const builder::Comparison::Written& file : written) hashed[file.rel] = &file;
    // info.txt is always the first entry, and the payload files follow in the walk's order.
    // info.txt must already be written into folder, since its bytes are hashed here.
    std::vector<RecordEntry> entries(1);
    entries[0].path = "info.txt";
    if (!HashFileContent(treeio::Join(folder, "info.txt"), &entries[0]) ||
        !RecordPayload(folder, dir, dirBytes, hashed, &entries)) {
        *why = Message(Msg::kBuildCannotReadWritten);
        return false;
    }
    const std::string record = FormatPayloadRecord(entries);
    // The signature comes off before the digest is placed, because writing the digest changes
    // bytes the signature covers. Removal fails only with a reason, which goes into why.
    if (authenticode::IsSigned(program)) {
        const std::string removed = authenticode::RemoveSignature(&program);
        if (!removed.empty()) {
            *why = Message(Msg::kBuildSignedUpdater, updater, removed);
            return false;
        }
        commitment->signatureRemoved = true;
    }
    // FindCommitment gives the offset of the place reserved for the digest. An updater without one
    // cannot carry a record.
    std::size_t digestAt = 0;
    if (!FindCommitment(program, &digestAt)) {
        *why = Message(Msg::kBuildNoDigestPlace, updater);
        return false;
    }
    hashing::Sha256 hash;
    hash.Add(record.data(), record.size());
    unsigned char digest[kDigestSize];
    hash.Digest(digest);
    // kDigestSize bytes are overwritten in place, so the file keeps its length. Because its bytes
    // changed, the PE checksum is written anew.
    program.replace(digestAt, kDigestSize, reinterpret_cast<const char*>(digest), kDigestSize);
    authenticode::UpdatePeChecksum(&program);
    // The record is written first, so a failure writing update.exe can leave update.record behind
    // in folder.
    if (!treeio::WriteNewFile(treeio::Join(folder, kPayloadRecordName), record) ||
        !treeio::WriteNewFile(exe, program)) {
        *why = Message(Msg::kBuildCannotWriteInto, folder);
        return false;
    }
    commitment->recorded = true;
    return true;
}

bool Sign(const Options& o, const std::string& unsignedPath, const std::string& signedPath) {
    // A PKCS#12 file, when given, is used instead of the certificate and key pair. The password
    // option is added only when signPass is set.
    std::vector<std::string> args = {"osslsigncode", "sign", "-h", "sha256"};
    if (!o.signPkcs12.empty()) {
        args.insert(args.end(), {"-pkcs12", o.signPkcs12});
    } else {
        args.insert(args.end(), {"-certs", o.signCert, "-key", o.signKey});
    }
    if (!o.signPass.empty()) args.insert(args.end(), {"-readpass", o.signPass});
    args.insert(args.end(), {"-in", unsignedPath, "-out", signedPath});
    const int code = treeio::RunProgram(args);
    // The unsigned copy is removed whether or not signing worked, so a failure leaves no
    // update.unsigned.exe in the folder.
    treeio::RemoveFile(unsignedPath);
    // -1 is reported as osslsigncode missing and a positive code as its failure. Any other
    // negative code prints nothing, yet still returns false.
    if (code == -1) Say("  " + Message(Msg::kBuildOsslsigncodeMissing, treeio::InstallOsslsigncodeHint()));
    if (code > 0) Say("  " + Message(Msg::kBuildOsslsigncodeFailed, code));
    return code == 0;
}

// Nothing is said when the file cannot be read or the key is RSA or kUnknown.
void WarnOfKeyKind(const std::string& exe) {
    std::string signedProgram;
    if (!treeio::ReadHostFile(exe, &signedProgram)) return;
    const authenticode::KeyKind kind = authenticode::SignerKeyKind(signedProgram);
    if (kind == authenticode::KeyKind::kEcdsa || kind == authenticode::KeyKind::kOther) {
        const Msg what = kind == authenticode::KeyKind::kEcdsa ? Msg::kBuildKeyEcdsa : Msg::kBuildKeyNotRsa;
        Say("  " + Message(Msg::kBuildWarning, Message(what)));
    }
}

void SayUpdaterWritten(const std::string& updater, bool signing, const Commitment& commitment) {
    if (commitment.recorded) {
        Say("  " + std::string(kPayloadRecordName) + " " + Message(Msg::kBuildRecordWritten));
    } else {
        Say("  " + Message(Msg::kBuildNote, commitment.keptSigned
                                                ? Message(Msg::kBuildNoRecordKeptSigned, kPayloadRecordName, updater)
                                                : Message(Msg::kBuildNoRecord, kPayloadRecordName)));
    }
    // signatureRemoved overrides the choice below. For example, a signed release updater built
    // with a record and no signing options gives kBuildUpdaterFromSignatureOff, followed by the
    // note asking the publisher to sign it.
    Msg from = signing ? Msg::kBuildUpdaterFromSigned
               : commitment.keptSigned ? Msg::kBuildUpdaterFrom
                                       : Msg::kBuildUpdaterFromUnsigned;
    if (commitment.signatureRemoved) {
        from = signing ? Msg::kBuildUpdaterFromResigned : Msg::kBuildUpdaterFromSignatureOff;
    }
    Say("  update.exe    " + Message(from, updater));
    if (commitment.signatureRemoved && !signing) {
        Say("  " + Message(Msg::kBuildNote, Message(Msg::kBuildSignItYourself)));
    }
}

}  // namespace preflight
