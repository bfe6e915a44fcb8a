// Finding the game's installation folder in the registry.
#pragma once

#include <cstddef>

#include "install/byte_string_forms.h"
#include "text/text.h"

constexpr std::size_t kRegistryDataSize = 256;     // what the registry read may fill

// The game's folder, as the registry gave it.
struct InstallDirectory {
    // As the registry stores it (shown in the confirmation), and its short form (the destination
    // root of the copy; the stored form when no short form was obtained).
    char stored[text::kTextBufferSize];
    char shortForm[text::kTextBufferSize];
    // How the game's key was found, and so how its names were made (install/byte_string_forms.h).
    InstallForm form;
};

// Composes "Software\<companyName>\<reg>" or "Software\kiv\<reg>" into out, then turns each '?'
// into a space, passing over the byte after any byte of 0x80 or above.
void ComposeRegistrySubkey(char* out, std::size_t size);

// true when "installdirectory" was read, with both forms set in *found; false when the game
// counts as not installed.
bool LookUpInstallDirectory(InstallDirectory* found);
void ShowNotInstalledMessage();
