// The dry-run world on POSIX systems: real folders read the way Windows (and Wine) would show
// them, no registry, no named mutexes.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/preflight/dryrun/dry_run.h"
#include "tools/preflight/dryrun/dry_run_internal.h"
#include "tools/preflight/tree_io.h"
#include "platform/name_hash.h"
#include "platform/platform.h"
#include "text/text.h"
#include "text/utf8.h"
#include "text/windows_names.h"
#include "tools/preflight/messages.h"

namespace dryrun {

namespace {

constexpr long kErrorFileNotFound = 2;

std::string g_root;           // the update folder, absolute
std::string g_shadow;         // an empty working directory while the update folder is entered
std::string g_previousFolder;  // the tool's own working directory

// Host names are UTF-8; Wine shows them to the updater as UTF-16, which the updater holds in code
// page 932 with its escapes, converted as Windows converts it. A path that does not come back as
// itself (no code page 932 text) is looked up as it stands.
std::string HostForm(const std::string& updaterPath) {
    const std::string host = text::Utf8FromProgram(updaterPath);
    std::string back;
    return text::ProgramFromUtf8(host, &back) && back == updaterPath ? host : updaterPath;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The entry of folder named name, or one that differs only in letter case as Windows folds it;
// empty when none.
std::string FindName(const std::string& folder, const std::string& name) {
    if (name == "." || name == ".." || Exists(folder + "/" + name)) return name;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return std::string();
    const std::string folded = text::FoldedUtf8Name(name);
    std::string found;
    while (dirent* entry = readdir(dir)) {
        if (text::FoldedUtf8Name(entry->d_name) == folded) {
            found = entry->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// The host path of an updater path, each part matched as Windows matches names; empty when a
// part does not exist. "C:\..." and other drive paths do not exist here.
std::string Resolve(const std::string& updaterPath) {
    std::string path = HostForm(updaterPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':') return std::string();
    std::string resolved = path[0] == '/' ? std::string() : g_root;
    std::size_t start = path[0] == '/' ? 1 : 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        const std::string name = FindName(resolved.empty() ? "/" : resolved, part);
        if (name.empty()) return std::string();
        resolved += "/" + name;
    }
    return resolved.empty() ? std::string("/") : resolved;
}

}  // namespace

namespace {

// As NTFS orders a folder: UTF-16 units upper-cased by Windows' table, compared as numbers.
int CompareUpperCased(const std::string& a, const std::string& b) {
    std::u16string x;
    std::u16string y;
    if (!text::WideFromUtf8(text::FoldedUtf8Name(a), &x) || !text::WideFromUtf8(text::FoldedUtf8Name(b), &y)) {
        const std::string fa = text::FoldedUtf8Name(a);
        const std::string fb = text::FoldedUtf8Name(b);
        return fa == fb ? 0 : (fa < fb ? -1 : 1);
    }
    return x == y ? 0 : (x < y ? -1 : 1);
}

struct Listing {
    std::string pattern;  // so that each entry can be noted with its folder
    std::vector<platform::ListingEntry> entries;
    std::size_t next = 0;
};

// The entry as the updater's listing gives it: the name in the program's form, or marked lost
// when it is no UTF-8 (Wine cannot show such a host name as it is).
void Fill(platform::ListingEntry* out, const std::string& hostPath, const std::string& hostName,
          uint32_t attributes) {
    *out = platform::ListingEntry{};
    out->attributes = attributes;
    struct stat st {};
    if ((attributes & platform::kAttributeDirectory) == 0 && stat(hostPath.c_str(), &st) == 0) {
        out->size = static_cast<uint64_t>(st.st_size);
    }
    std::string name;
    out->nameLost = !text::ProgramFromUtf8(hostName, &name) || name.size() >= sizeof out->name;
    if (out->nameLost) name = hostName.substr(0, sizeof out->name - 1);
    std::snprintf(out->name, sizeof out->name, "%s", name.c_str());
}

}  // namespace

bool EnterUpdateFolder(const std::string& folder, std::string* error) {
    char* absolute = realpath(folder.c_str(), nullptr);
    if (absolute == nullptr || !IsFolder(absolute)) {
        std::free(absolute);
        *error = preflight::Message(preflight::Msg::kDryRunNotFolder, folder);
        return false;
    }
    g_root = absolute;
    std::free(absolute);
    char* previous = getcwd(nullptr, 0);
    g_previousFolder = previous != nullptr ? previous : "/";
    std::free(previous);

    std::string shadow = treeio::TemporaryBase() + "/preflight-" + std::to_string(getpid()) + "-XXXXXX";
    if (mkdtemp(&shadow[0]) == nullptr) {
        const int failure = errno;
        *error = preflight::Message(preflight::Msg::kDryRunNoTemporaryFolder, treeio::TemporaryBase(), std::strerror(failure));
        return false;
    }
    g_shadow = shadow;
    // An empty working folder: every read of the update goes through the dry run's own look-up
    // (OpenForReading), and one that went past it would find nothing rather than the caller's.
    if (chdir(g_shadow.c_str()) != 0) {
        const int failure = errno;
        *error = preflight::Message(preflight::Msg::kDryRunCannotEnter, std::strerror(failure));
        LeaveUpdateFolder();
        return false;
    }
    return true;
}

void LeaveUpdateFolder() {
    if (g_shadow.empty()) return;
    if (chdir(g_previousFolder.c_str()) != 0) {
        // Nothing to do about it: the shadow is removed by its absolute path all the same.
    }
    rmdir(g_shadow.c_str());
    g_shadow.clear();
}

std::string AbsoluteFolder(const std::string& folder) {
    char* absolute = realpath(folder.c_str(), nullptr);
    const std::string result = absolute != nullptr && IsFolder(absolute) ? absolute : "";
    std::free(absolute);
    return result;
}

std::string ResolveExisting(const std::string& updaterPath) { return Resolve(updaterPath); }

uint32_t ReadAttributes(const std::string& updaterPath) {
    const std::string host = Resolve(updaterPath);
    return host.empty() ? platform::kInvalidAttributes : treeio::HostAttributes(host);
}

bool HasRegistry() { return false; }

bool KeyOnlyIn64BitView(const std::string&) { return false; }


bool MutexExists(const std::string&) { return false; }

namespace internal {
unsigned HostCodePage() { return 932; }

platform::ReadHandle OpenResolvedForReading(const std::string& hostPath) {
    return platform::OpenFileForReading(hostPath.c_str());
}

bool FileSize(const char* updaterPath, uint64_t* size) {
    const std::string host = Resolve(updaterPath);
    struct stat st {};
    if (host.empty() || stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}
}  // namespace internal

std::string UpdaterForm(const std::string& hostPath) {
    std::string bytes;
    return text::ProgramFromUtf8(hostPath, &bytes) ? bytes : hostPath;
}

void WriteOutput(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stdout); }

void WriteErrorOutput(const std::string& utf8) { std::fwrite(utf8.data(), 1, utf8.size(), stderr); }

}  // namespace dryrun

namespace platform {

using dryrun::State;

long OpenRegistryKeyForRead(Hive hive, const char* subkey, RegistryKey* key) {
    State().events.push_back(std::string("registry open ") + (hive == Hive::CurrentUser ? "HKCU\\" : "HKLM\\") +
                             subkey);
    *key = nullptr;
    if (!dryrun::internal::UsesStandInRegistry()) return dryrun::kErrorFileNotFound;
    return dryrun::internal::OpenStandIn(subkey, key);
}

long QueryRegistryValue(RegistryKey, const char*, unsigned char* data, uint32_t* size) {
    return dryrun::internal::QueryStandIn(data, size);
}

void CloseRegistryKey(RegistryKey) {}

// No short names here: the updater then uses the folder as stored.
uint32_t GetShortPathForm(const char*, char*, uint32_t) { return 0; }

Listing FindFirstEntry(const char* pattern, ListingEntry* entry, ListingFailure* failure) {
    *failure = ListingFailure::kNotFound;
    const std::string path(pattern);
    const bool all = path.size() >= 2 && path.compare(path.size() - 2, 2, "\\*") == 0;
    auto* listing = new dryrun::Listing;
    if (all) {
        const std::string folder = dryrun::Resolve(path.substr(0, path.size() - 2));
        DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
        if (dir == nullptr) {
            if (!folder.empty() && errno != ENOENT) *failure = ListingFailure::kUnlistable;
            delete listing;
            return nullptr;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) names.emplace_back(e->d_name);
        closedir(dir);
        // "." and ".." first, then as NTFS (and Wine) orders names: upper-cased, ties by bytes.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            const bool dotsA = a == "." || a == "..";
            const bool dotsB = b == "." || b == "..";
            if (dotsA != dotsB) return dotsA;
            const int folded = dryrun::CompareUpperCased(a, b);
            return folded != 0 ? folded < 0 : a < b;
        });
        for (const std::string& name : names) {
            ListingEntry e{};
            dryrun::Fill(&e, folder + "/" + name, name, treeio::HostAttributes(folder + "/" + name));
            listing->entries.push_back(e);
        }
    } else {
        const std::string host = dryrun::Resolve(path);
        if (!host.empty()) {
            ListingEntry e{};
            dryrun::Fill(&e, host, host.substr(host.rfind('/') + 1), treeio::HostAttributes(host));
            listing->entries.push_back(e);
        }
    }
    if (listing->entries.empty()) {
        delete listing;
        return nullptr;
    }
    *failure = ListingFailure::kNone;
    *entry = listing->entries[0];
    listing->next = 1;
    dryrun::internal::NoteListed(pattern, *entry);
    listing->pattern = pattern;
    return reinterpret_cast<Listing>(listing);
}

NextEntry FindNextEntry(Listing handle, ListingEntry* entry) {
    auto* listing = reinterpret_cast<dryrun::Listing*>(handle);
    if (listing->next >= listing->entries.size()) return NextEntry::kEnd;
    *entry = listing->entries[listing->next++];
    dryrun::internal::NoteListed(listing->pattern.c_str(), *entry);
    return NextEntry::kFound;
}

void CloseListing(Listing handle) { delete reinterpret_cast<dryrun::Listing*>(handle); }

// Names here match as Resolve matches them: their UTF-8 forms without regard to ASCII case (in
// the program's form a trail byte may look like an ASCII letter: ア and ツ differ only there).
uint64_t FileNameHash(const char* name) {
    const std::string upper = text::FoldedUtf8Name(text::Utf8FromProgram(name));
    return NameHashOf(upper.data(), upper.size());
}

bool HashFolderNames(const char* folder, void (*add)(void* context, uint64_t hash), void* context) {
    const std::string host = dryrun::Resolve(folder);
    if (host.empty()) return true;
    DIR* dir = opendir(host.c_str());
    if (dir == nullptr) return errno == ENOENT;
    bool whole = true;
    while (dirent* e = readdir(dir)) {
        const std::string name(e->d_name);
        if (name == "." || name == "..") continue;
        std::string programName;
        if (!text::ProgramFromUtf8(name, &programName)) {
            whole = false;
            continue;
        }
        add(context, FileNameHash(programName.c_str()));
    }
    closedir(dir);
    return whole;
}

}  // namespace platform
