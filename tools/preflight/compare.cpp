#include "tools/preflight/compare.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>

#include "install/install_directory.h"
#include "tools/preflight/dryrun/dry_run.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "text/utf8.h"
#include "text/windows_names.h"
#include "tools/preflight/messages.h"
#include "tools/preflight/tree_io.h"
#include "update/update_walk.h"

namespace builder {

namespace {

using preflight::Message;
using preflight::Msg;
using preflight::Problem;
using preflight::Severity;
using treeio::Entry;
using treeio::Kind;

constexpr std::size_t kChunk = treeio::kPartBytes;
// Bytes of a same-size file held while it still equals the old one, so that a difference found
// later needs no second read; beyond this they go to the update tree at once and are removed if
// the files turn out equal.
constexpr std::size_t kHeldPrefix = 16 * 1024 * 1024;
constexpr char kSection[] = "build";


// The name as the updater holds it: code page 932, an escape for each character it cannot hold.
bool ToProgramForm(const std::string& utf8, std::string* bytes) {
    if (text::IsAscii(utf8)) {
        *bytes = utf8;
        return true;
    }
    return text::ProgramFromUtf8(utf8, bytes);
}

// The names of the bits, in the language in use: "read-only, hidden" or "none".
std::string Describe(uint32_t bits) {
    std::string out;
    const std::pair<uint32_t, Msg> names[] = {{platform::kAttributeReadOnly, Msg::kCompareAttributeReadOnly},
                                              {platform::kAttributeHidden, Msg::kCompareAttributeHidden},
                                              {platform::kAttributeSystem, Msg::kCompareAttributeSystem}};
    for (const auto& name : names) {
        if ((bits & name.first) == 0) continue;
        if (!out.empty()) out += Message(Msg::kCompareListSeparator);
        out += Message(name.second);
    }
    return out.empty() ? Message(Msg::kCompareAttributeNone) : out;
}

// The bits of OLD's file that keep the updater from putting NEW's in its place without asking:
// read-only always, hidden and system where NEW's file (whose bits the update carries) lacks them.
uint32_t RefusingBits(uint32_t oldBits, uint32_t newBits) {
    const uint32_t shown = platform::kAttributeHidden | platform::kAttributeSystem;
    return (oldBits & platform::kAttributeReadOnly) | (oldBits & shown & ~newBits);
}

}  // namespace

bool WindowsRefuses(const std::string& name) {
    std::u16string wide;
    return !text::WideFromUtf8(name, &wide) || text::WindowsRefusesName(wide.data(), wide.size());
}

namespace {

// A reason why files cannot be delivered (an error) or will differ from the new folder (a
// warning); it is reported with the changed files it applies to.
struct Reason {
    Severity severity;
    std::string text;
    std::vector<std::string> files;
    std::string fix;  // of an error: what makes the files deliverable
};


struct Candidate {
    std::size_t folder = 0;  // index of its folder in the update tree
    std::string rel;  // in NEW
    std::string oldPath;  // the same place in OLD, absolute (its names may differ in case); empty when added
    bool sameSize = false;
    uint32_t oldBits = 0;
    uint32_t newBits = 0;
    // Index, and the attributes that make it apply (empty where it applies to the file as such).
    std::vector<std::pair<std::size_t, std::string>> reasons;
    bool changed = false;
    bool Blocked(const std::vector<Reason>& all) const {
        for (const auto& r : reasons) {
            if (all[r.first].severity == Severity::Error) return true;
        }
        return false;
    }
};

// A folder of NEW as the walk meets it.
struct Folder {
    std::string oldPath;  // absolute; empty when OLD lacks it
    std::string newPath;  // absolute
    std::string rel;      // in NEW, empty for the root
    std::string updaterPath;  // "dir\...\" as the updater forms it (code page 932)
    std::string updaterRel;   // the same without "dir\"
    bool updaterPathKnown = true;
    std::vector<std::size_t> reasons;  // holding for everything inside
    std::size_t index = 0;             // in the update tree's folders
};

// A folder of the update tree, made when the first file goes into it.
struct TreeFolder {
    std::string rel;
    std::size_t parent;
    bool made;
};

// NEW compared with OLD folder by folder: each file of NEW classified (unchanged, changed, added)
// with the reasons it cannot be delivered, OLD's files that NEW lacks counted, and the changed
// files written into the update tree as they are read.
class TreeComparison {
public:
    TreeComparison(const CompareOptions& options, Comparison* result) : options_(options), result_(result) {}

    bool Run() {
        Folder root{options_.oldRoot, options_.newRoot, "", options_.dirSetting, "", true, {}, 0};
        treeFolders_.push_back({"", 0, true});  // the update tree itself, made by the caller
        if (!WalkFolder(root)) return false;
        return CompareContents();
    }

    void AddReasons() {
        for (Candidate& c : candidates_) {
            if (!c.changed) continue;
            for (const auto& r : c.reasons) {
                reasons_[r.first].files.push_back(
                    r.second.empty() ? c.rel : Message(Msg::kCompareFileWithAttributes, c.rel, r.second));
            }
        }
        for (Severity severity : {Severity::Error, Severity::Warning}) {
            for (const Reason& r : reasons_) {
                if (r.severity != severity || r.files.empty()) continue;
                std::string text = r.text;
                if (severity == Severity::Error) {
                    text = Message(Msg::kCompareCannotDeliver, r.files.size(), r.text);
                    AddFix(r.fix);
                }
                Add(severity, text, r.files);
            }
            if (severity == Severity::Error) continue;
            Add(Severity::Warning, Message(Msg::kCompareCaseRenames), caseRenames_);
            Add(Severity::Warning, Message(Msg::kCompareNotInNew, deletedFiles_), deleted_);
            Add(Severity::Warning, Message(Msg::kCompareEmptyNewFolders), emptyNew_);
            Add(Severity::Warning, Message(Msg::kCompareAttributesOnly), attributesOnly_);
        }
    }

private:
    void Add(Severity severity, const std::string& text, const std::vector<std::string>& files) {
        if (files.empty()) return;
        std::string full = text;
        for (const std::string& file : files) full += "\n" + file;
        result_->problems.push_back({severity, kSection, full});
    }

    void AddFix(const std::string& fix) {
        if (fix.empty()) return;
        for (const std::string& known : result_->fixes) {
            if (known == fix) return;
        }
        result_->fixes.push_back(fix);
    }

    // fix: of an error, what makes its files deliverable (Msg::kCount: nothing to say).
    std::size_t ReasonFor(Severity severity, const std::string& text, Msg fix = Msg::kCount) {
        const auto found = reasonIndex_.find(text);
        if (found != reasonIndex_.end()) return found->second;
        reasons_.push_back({severity, text, {}, fix == Msg::kCount ? std::string() : Message(fix)});
        reasonIndex_[text] = reasons_.size() - 1;
        return reasons_.size() - 1;
    }

    bool Fail(const std::string& what) {
        result_->failure = what;
        return false;
    }

    // Files under an OLD folder that NEW does not have, for the deletion warning.
    bool CountDeleted(const std::string& oldPath, std::size_t* files) {
        std::vector<Entry> entries;
        if (!treeio::ListFolder(oldPath, &entries)) return Fail(Message(Msg::kCompareCannotList, oldPath));
        for (const Entry& e : entries) {
            if (e.kind == Kind::Folder) {
                if (!CountDeleted(treeio::Join(oldPath, e.name), files)) return false;
            } else {
                ++*files;
            }
        }
        return true;
    }

    bool NoteDeleted(const Folder& folder, const Entry& e) {
        const std::string rel = treeio::Join(folder.rel, e.name);
        std::size_t files = 1;
        if (e.kind == Kind::Folder) {
            files = 0;
            if (!CountDeleted(treeio::Join(folder.oldPath, e.name), &files)) return false;
            if (files == 0) return true;
            deleted_.push_back(Message(Msg::kCompareDeletedFolder, files, treeio::Join(rel, "")));
        } else {
            deleted_.push_back(rel);
        }
        deletedFiles_ += files;
        result_->oldFiles += files;
        return true;
    }

    // The reasons a name itself gives: a dot, a name Windows cannot hold, the updater's path
    // limits. A name code page 932 cannot hold is delivered all the same.
    void CheckName(const Folder& folder, const std::string& rel, const std::string& name, bool isFolder,
                   std::vector<std::size_t>* reasons, std::string* cp932) {
        if (!WalkVisits(name.c_str())) {
            reasons->push_back(ReasonFor(Severity::Error, Message(Msg::kCompareDotName, rel), Msg::kCompareFixRename));
        }
        if (WindowsRefuses(name)) {
            reasons->push_back(
                ReasonFor(Severity::Error, Message(Msg::kCompareWindowsRefuses, rel), Msg::kCompareFixRename));
        }
        if (!ToProgramForm(name, cp932)) {
            cp932->clear();
            reasons->push_back(ReasonFor(Severity::Error, Message(Msg::kCompareNotUtf8, rel), Msg::kCompareFixRename));
            return;
        }
        if (!folder.updaterPathKnown) return;
        const std::string limit = isFolder ? CheckPathLimits(folder.updaterPath + "\\" + *cp932, "", "")
                                           : CheckPathLimits(folder.updaterPath, folder.updaterRel, *cp932);
        if (!limit.empty()) {
            reasons->push_back(
                ReasonFor(Severity::Error, Message(Msg::kCompareNamedReason, rel, limit), Msg::kCompareFixPaths));
        }
    }

    // OLD's entry for each entry of NEW: the same name, else one that differs only in case.
    static std::vector<long> MatchNames(const std::vector<Entry>& next, const std::vector<Entry>& old) {
        std::vector<long> match(next.size(), -1);
        std::vector<bool> taken(old.size(), false);
        std::unordered_map<std::string, std::size_t> exact;
        for (std::size_t i = 0; i < old.size(); ++i) exact.emplace(old[i].name, i);
        for (std::size_t i = 0; i < next.size(); ++i) {
            const auto found = exact.find(next[i].name);
            if (found == exact.end()) continue;
            match[i] = static_cast<long>(found->second);
            taken[found->second] = true;
        }
        std::unordered_map<std::string, std::size_t> folded;
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (!taken[i]) folded.emplace(text::FoldedUtf8Name(old[i].name), i);
        }
        for (std::size_t i = 0; i < next.size(); ++i) {
            if (match[i] >= 0) continue;
            const auto found = folded.find(text::FoldedUtf8Name(next[i].name));
            if (found == folded.end() || taken[found->second]) continue;
            match[i] = static_cast<long>(found->second);
            taken[found->second] = true;
        }
        return match;
    }

    // A folder of NEW and its counterpart in OLD (none when oldPath is empty), each sorted by name.
    bool ListBoth(const Folder& folder, std::vector<Entry>* next, std::vector<Entry>* old) {
        if (!treeio::ListFolder(folder.newPath, next)) return Fail(Message(Msg::kCompareCannotList, folder.newPath));
        if (!folder.oldPath.empty() && !treeio::ListFolder(folder.oldPath, old)) {
            return Fail(Message(Msg::kCompareCannotList, folder.oldPath));
        }
        auto byName = [](const Entry& a, const Entry& b) { return a.name < b.name; };
        std::sort(next->begin(), next->end(), byName);
        std::sort(old->begin(), old->end(), byName);
        return true;
    }

    bool WalkFolder(const Folder& folder, std::size_t* filesInside = nullptr) {
        std::vector<Entry> next;
        std::vector<Entry> old;
        if (!ListBoth(folder, &next, &old)) return false;
        const std::vector<long> matchOf = MatchNames(next, old);
        std::vector<bool> matched(old.size(), false);
        // Files of NEW whose names differ only in case: Windows keeps one file for them.
        std::map<std::string, std::vector<std::string>> caseGroups;
        for (const Entry& e : next) {
            if (e.kind == Kind::File) caseGroups[text::FoldedUtf8Name(e.name)].push_back(e.name);
        }

        std::size_t files = 0;
        for (std::size_t i = 0; i < next.size(); ++i) {
            const Entry& e = next[i];
            const std::string rel = treeio::Join(folder.rel, e.name);
            const Entry* match = matchOf[i] < 0 ? nullptr : &old[static_cast<std::size_t>(matchOf[i])];
            if (match != nullptr) {
                matched[static_cast<std::size_t>(matchOf[i])] = true;
                if (match->name != e.name) {
                    caseRenames_.push_back(Message(Msg::kCompareCaseRename,
                                                   e.kind == Kind::Folder ? treeio::Join(rel, "") : rel, match->name));
                }
            }
            if (e.kind == Kind::Other) {
                result_->problems.push_back({Severity::Error, kSection, Message(Msg::kCompareNotPlain, rel)});
                AddFix(Message(Msg::kCompareFixLinks));
                if (match != nullptr && !NoteDeleted(folder, *match)) return false;
                continue;
            }
            std::vector<std::size_t> reasons = folder.reasons;
            std::string cp932;
            CheckName(folder, rel, e.name, e.kind == Kind::Folder, &reasons, &cp932);
            if (e.kind == Kind::Folder) {
                if (!WalkInner(folder, e, rel, match, reasons, cp932, &files)) return false;
                continue;
            }
            ++files;
            const std::vector<std::string>& sameFolded = caseGroups[text::FoldedUtf8Name(e.name)];
            if (!AddCandidate(folder, e, rel, match, reasons, sameFolded)) return false;
        }
        for (std::size_t i = 0; i < old.size(); ++i) {
            if (!matched[i] && !NoteDeleted(folder, old[i])) return false;
        }
        if (filesInside != nullptr) *filesInside = files;
        return true;
    }

    // A folder of NEW (e, at rel), walked with its counterpart in OLD (match) when it has one;
    // *files counts the files met inside.
    bool WalkInner(const Folder& folder, const Entry& e, const std::string& rel, const Entry* match,
                   const std::vector<std::size_t>& reasons, const std::string& cp932, std::size_t* files) {
        Folder inner{"", treeio::Join(folder.newPath, e.name), rel, folder.updaterPath + "\\" + cp932,
                     folder.updaterRel.empty() ? cp932 : folder.updaterRel + "\\" + cp932,
                     folder.updaterPathKnown && !cp932.empty(), reasons, treeFolders_.size()};
        treeFolders_.push_back({rel, folder.index, false});
        if (match != nullptr && match->kind == Kind::Folder) {
            inner.oldPath = treeio::Join(folder.oldPath, match->name);
        } else {
            const bool fileThere = match != nullptr;
            if (fileThere && !NoteDeleted(folder, *match)) return false;
            // Only the outermost missing folder is named: everything under it is blocked by it.
            if (!folder.oldPath.empty()) {
                inner.reasons.push_back(ReasonFor(
                    Severity::Error,
                    Message(fileThere ? Msg::kCompareFolderIsFileInOld : Msg::kCompareFolderNotInOld, rel),
                    Msg::kCompareFixFolders));
            }
        }
        std::size_t inside = 0;
        if (!WalkFolder(inner, &inside)) return false;
        if (inner.oldPath.empty() && !folder.oldPath.empty() && inside == 0) emptyNew_.push_back(treeio::Join(rel, ""));
        *files += inside;
        return true;
    }

    // A file of NEW (e, at rel) as a candidate for the update, with its counterpart in OLD (match)
    // and the reasons it may not be delivered; sameFolded: the names of NEW's files of its folder
    // that fold to its name, itself included.
    bool AddCandidate(const Folder& folder, const Entry& e, const std::string& rel, const Entry* match,
                      const std::vector<std::size_t>& reasons, const std::vector<std::string>& sameFolded) {
        ++result_->newFiles;
        Candidate c;
        c.folder = folder.index;
        c.rel = rel;
        c.newBits = e.attributes;
        for (std::size_t r : reasons) c.reasons.emplace_back(r, "");
        if (sameFolded.size() > 1) {
            std::string names;
            for (const std::string& n : sameFolded) {
                names += (names.empty() ? treeio::Join(folder.rel, "") : Message(Msg::kCompareListSeparator)) + n;
            }
            c.reasons.emplace_back(ReasonFor(Severity::Error, Message(Msg::kCompareNamesDifferInCase, names),
                                             Msg::kCompareFixRename),
                                   "");
        }
        if (match != nullptr && match->kind == Kind::File) {
            c.oldPath = treeio::Join(folder.oldPath, match->name);
            c.sameSize = match->size == e.size;
            c.oldBits = match->attributes;
            ++result_->oldFiles;
            const uint32_t refusing = RefusingBits(c.oldBits, c.newBits);
            if (refusing != 0) c.reasons.emplace_back(ProtectedReason(), Describe(refusing));
        } else if (match != nullptr) {
            if (!NoteDeleted(folder, *match)) return false;
            if (match->kind == Kind::Folder) {
                c.reasons.emplace_back(
                    ReasonFor(Severity::Error, Message(Msg::kCompareFileOverFolder, rel), Msg::kCompareFixRename), "");
            }
        }
        c.changed = !c.sameSize;
        if (c.oldPath.empty()) ++result_->added;
        candidates_.push_back(c);
        return true;
    }

    // Why a protected file of OLD may not be replaced: asked with --ask-protected, refused without.
    std::size_t ProtectedReason() {
        if (options_.askProtected) return ReasonFor(Severity::Warning, Message(Msg::kCompareProtectedAsked));
        return ReasonFor(Severity::Error, Message(Msg::kCompareProtectedRefused), Msg::kCompareFixProtected);
    }

    // Whether changed files are written: always with --force (what cannot be delivered is left
    // out), otherwise only while nothing stands in the way.
    bool Writing() const {
        if (options_.updateTree.empty()) return false;
        if (options_.force) return true;
        for (const Problem& p : result_->problems) {
            if (p.severity == Severity::Error) return false;
        }
        for (const Candidate& c : candidates_) {
            if (c.changed && c.Blocked(reasons_)) return false;
        }
        return true;
    }

    // Makes the folder of the update tree and those above it, once each.
    bool MakeTreeFolder(std::size_t index) {
        TreeFolder& f = treeFolders_[index];
        if (f.made) return true;
        if (!MakeTreeFolder(f.parent) || !treeio::MakeFolder(treeio::Join(options_.updateTree, f.rel))) return false;
        f.made = true;
        return true;
    }

    enum class Outcome { Same, Differs, Failed };

    // A file of NEW on its way into the update tree: created at the first byte that is not held.
    struct Target {
        std::string path;  // empty: compare only
        std::size_t folder = 0;
        treeio::File out;
        // Of new as it is written: every byte of a file the update gets passes here, in order, and
        // a file that turns out the same as old (most of a game) is never hashed.
        hashing::Sha256 hash;
        bool opened = false;
        uint64_t written = 0;
    };

    // Writes bytes to the target, after the bytes held when it is not open yet.
    bool Write(Target* t, const char* bytes, std::size_t size) {
        if (!t->opened) {
            if (!MakeTreeFolder(t->folder) || !t->out.CreateNew(t->path) || !t->out.Write(held_.data(), held_.size())) {
                return false;
            }
            t->opened = true;
            t->hash.Add(held_.data(), held_.size());
            t->written += held_.size();
            held_.clear();
        }
        t->hash.Add(bytes, size);
        t->written += size;
        return t->out.Write(bytes, size);
    }

    // New differs from old from the size bytes in newChunk_ on: they and the rest of new go
    // straight into the target, which is then closed; old is read no more.
    Outcome WriteRest(treeio::File* b, const std::string& newPath, std::size_t size, Target* t) {
        while (size > 0) {
            if (!Write(t, newChunk_.data(), size)) return Failed(Message(Msg::kCompareCannotWrite, t->path));
            const long long more = b->Read(newChunk_.data(), kChunk);
            if (more < 0) return Failed(Message(Msg::kCompareCannotRead, newPath));
            result_->bytesRead += static_cast<uint64_t>(more);
            size = static_cast<std::size_t>(more);
        }
        // An empty file.
        if (!t->opened && !Write(t, newChunk_.data(), 0)) return Failed(Message(Msg::kCompareCannotWrite, t->path));
        result_->bytesWritten += t->written;
        if (!t->out.Close()) return Failed(Message(Msg::kCompareCannotWrite, t->path));
        lastSize_ = t->written;
        t->hash.Digest(lastDigest_);
        return Outcome::Differs;
    }

    // Reads new once, and old (when given) at most once, and writes new to target (when given)
    // if the two differ or there is no old.
    Outcome CompareAndWrite(const std::string& oldPath, const std::string& newPath, const std::string& target,
                            std::size_t folder) {
        treeio::File a;
        treeio::File b;
        if (!b.OpenForReading(newPath)) return Failed(Message(Msg::kCompareCannotRead, newPath));
        if (!oldPath.empty() && !a.OpenForReading(oldPath)) return Failed(Message(Msg::kCompareCannotRead, oldPath));
        held_.clear();
        Target t;
        t.path = target;
        t.folder = folder;
        while (true) {
            const long long rb = b.Read(newChunk_.data(), kChunk);
            const long long ra = oldPath.empty() ? -2 : a.Read(oldChunk_.data(), kChunk);
            if (rb < 0 || ra == -1) return Failed(Message(Msg::kCompareCannotRead, rb < 0 ? newPath : oldPath));
            result_->bytesRead += static_cast<uint64_t>(rb + (ra > 0 ? ra : 0));
            const std::size_t n = static_cast<std::size_t>(rb);
            const bool same = ra == rb && std::memcmp(oldChunk_.data(), newChunk_.data(), n) == 0;
            if (same && n == 0) break;
            if (!same) return target.empty() ? Outcome::Differs : WriteRest(&b, newPath, n, &t);
            if (target.empty()) continue;
            if (!t.opened && held_.size() + n <= kHeldPrefix) {
                held_.insert(held_.end(), newChunk_.data(), newChunk_.data() + n);
            } else if (!Write(&t, newChunk_.data(), n)) {
                return Failed(Message(Msg::kCompareCannotWrite, target));
            }
        }
        if (t.opened) {
            t.out.Close();
            if (!treeio::RemoveFile(target)) return Failed(Message(Msg::kCompareCannotRemove, target));
        }
        return Outcome::Same;
    }

    uint64_t lastSize_ = 0;             // of the file CompareAndWrite last wrote
    unsigned char lastDigest_[32] = {};  // its SHA-256

    Outcome Failed(const std::string& what) {
        result_->failure = what;
        return Outcome::Failed;
    }

    bool CompareContents() {
        oldChunk_.resize(kChunk);
        newChunk_.resize(kChunk);
        bool writing = Writing();
        for (Candidate& c : candidates_) {
            const bool blocked = c.Blocked(reasons_);
            const bool write = writing && !blocked;
            if (c.changed && !write) continue;  // a file of another size is not read for nothing
            const std::string newPath = treeio::Join(options_.newRoot, c.rel);
            const std::string target = write ? treeio::Join(options_.updateTree, c.rel) : std::string();
            const Outcome outcome =
                CompareAndWrite(c.sameSize ? c.oldPath : "", newPath, target, c.folder);
            if (outcome == Outcome::Failed) return false;
            c.changed = outcome == Outcome::Differs;
            if (c.changed && write) {
                if (!treeio::CarryAttributes(newPath, target)) {
                    return Fail(Message(Msg::kCompareCannotGiveAttributes, target));
                }
                ++result_->written;
                Comparison::Written file;
                file.rel = c.rel;
                file.size = lastSize_;
                std::memcpy(file.digest, lastDigest_, sizeof file.digest);
                result_->files.push_back(std::move(file));
            }
            // Once something cannot be delivered, nothing more is written unless forced.
            if (c.changed && blocked && !options_.force) writing = false;
            if (!c.changed && c.oldBits != c.newBits) {
                attributesOnly_.push_back(
                    Message(Msg::kCompareAttributesChanged, c.rel, Describe(c.oldBits), Describe(c.newBits)));
            }
        }
        for (const Candidate& c : candidates_) {
            if (!c.changed) {
                ++result_->unchanged;
            } else if (!c.oldPath.empty()) {
                ++result_->changed;
            }
            if (c.changed && c.Blocked(reasons_)) result_->leftOut.push_back(c.rel);
        }
        result_->deleted = deletedFiles_;
        return true;
    }

    const CompareOptions& options_;
    Comparison* result_;
    std::vector<Candidate> candidates_;
    std::vector<Reason> reasons_;
    std::unordered_map<std::string, std::size_t> reasonIndex_;
    std::vector<std::string> caseRenames_;
    std::vector<std::string> deleted_;
    std::size_t deletedFiles_ = 0;
    std::vector<std::string> emptyNew_;
    std::vector<std::string> attributesOnly_;
    std::vector<char> oldChunk_;
    std::vector<char> newChunk_;
    std::vector<char> held_;
    std::vector<TreeFolder> treeFolders_;
};

}  // namespace

std::string CheckPathLimits(const std::string& updaterFolder, const std::string& relativeFolder,
                            const std::string& name) {
    if (name.empty()) {
        if (JoinFits(kWalkPatternSize, updaterFolder.size(), 1)) return std::string();
        return Message(Msg::kCompareFolderListedTooLong, dryrun::Cp932ToUtf8(updaterFolder), updaterFolder.size() + 2,
                       kWalkPatternSize - 1);
    }
    if (name.size() >= platform::kMaxNameBytes) {
        return Message(Msg::kCompareNameTooLong, name.size(), platform::kMaxNameBytes - 1);
    }
    // The install folder can be as long as the registry read gives.
    const std::size_t gameFolder = (kRegistryDataSize - 1) + (relativeFolder.empty() ? 0 : 1 + relativeFolder.size());
    if (JoinFits(kWalkPathSize, updaterFolder.size(), name.size()) && JoinFits(kWalkPathSize, gameFolder, name.size())) {
        return std::string();
    }
    const std::size_t longest = std::max(updaterFolder.size(), gameFolder) + 1 + name.size();
    return Message(Msg::kComparePathTooLong, longest, kWalkPathSize - 1);
}

bool CompareTrees(const CompareOptions& options, Comparison* result) {
    TreeComparison comparison(options, result);
    if (!comparison.Run()) return false;
    comparison.AddReasons();
    return true;
}

}  // namespace builder
