#include "install/install_directory.h"

#include <cstring>

#include "install/byte_string_forms.h"
#include "platform/format.h"
#include "platform/platform.h"
#include "resources/messages.h"
#include "settings/settings.h"

void ComposeRegistrySubkey(char* out, std::size_t size) {
    if (IsSettingPresent(kSlotCompanyName)) {
        FormatText(out, size, "Software\\%s\\%s", SettingValue(kSlotCompanyName), SettingValue(kSlotReg));
    } else {
        FormatText(out, size, "Software\\kiv\\%s", SettingValue(kSlotReg));
    }
    // No setting value can hold a space, so '?' stands for one. Every byte with the top bit set
    // counts as a lead byte: the byte after it is a trail byte and stays as it is.
    const std::size_t length = std::strlen(out);
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        if (c == '?') {
            out[i] = ' ';
        } else if (c >= 0x80) {
            ++i;
        }
    }
}

namespace {

// The player's own keys: HKCU, unless this is the run started for the rights under another account
// (an administrator's password typed at the consent), whose HKCU is that account's; then the
// player's hive, loaded under HKEY_USERS while the player is logged on. subkey gains its SID.
platform::Hive PlayerHive(char* subkey, std::size_t size) {
    char player[text::kTextBufferSize];
    char self[text::kTextBufferSize];
    if (!platform::HandedAccount(player, sizeof player) || !platform::ThisAccount(self, sizeof self) ||
        std::strcmp(player, self) == 0 || std::strlen(player) + 1 + std::strlen(subkey) >= size) {
        return platform::Hive::CurrentUser;
    }
    char composed[text::kTextBufferSize];
    FormatText(composed, sizeof composed, "%s\\%s", player, subkey);
    FormatText(subkey, size, "%s", composed);
    return platform::Hive::Users;
}

}  // namespace

bool LookUpInstallDirectory(InstallDirectory* found) {
    char subkey[text::kTextBufferSize];
    ComposeRegistrySubkey(subkey, sizeof subkey);
    const platform::Hive hive = IsSettingPresent(kSlotCurrentUser) ? PlayerHive(subkey, sizeof subkey)
                                                                     : platform::Hive::LocalMachine;
    // Zero-filled before the read, so that data stored without a terminator still ends inside
    // the buffer.
    std::memset(found, 0, sizeof *found);
    found->form = InstallForm::kTrueNames;
    uint32_t size = kRegistryDataSize;
    // The key under its true name, or under the name a byte-string installer of this system made.
    const long status = ReadInstallValue(hive, subkey, "installdirectory",
                                         reinterpret_cast<unsigned char*>(found->stored), &size, &found->form);
    if (status != platform::kErrorSuccess) return false;
    // An empty folder name would make every destination path "\name": the root of the current
    // drive. The game is not installed anywhere we may write to.
    if (found->stored[0] == '\0') return false;

    char shortForm[text::kTextBufferSize];
    const uint32_t shortLength = platform::GetShortPathForm(found->stored, shortForm, text::kTextBufferSize - 1);
    // A length of the buffer's size or more means the buffer was too small and holds nothing.
    if (shortLength != 0 && shortLength < text::kTextBufferSize - 1) {
        std::memcpy(found->shortForm, shortForm, shortLength);
        found->shortForm[shortLength] = '\0';
    } else {
        std::memcpy(found->shortForm, found->stored, sizeof found->shortForm);
    }
    return true;
}

void ShowNotInstalledMessage() {
    char text[text::kTextBufferSize];
    FormatText(text, sizeof text, MSG_NOT_INSTALLED,
               IsSettingPresent(kSlotGameName) ? SettingValue(kSlotGameName) : GAME_DEFAULT_NAME);
    platform::ShowMessageBox(text, CAPTION_ERROR_UPPER, platform::kMbIconWarning);
}
