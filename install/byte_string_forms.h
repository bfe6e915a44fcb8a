// The names a game knows itself by. Most Japanese games of the last twenty years were installed
// by programs working in byte strings. On a system whose code page is not 932 such a program
// names the registry key, the game folder and every file by their code page 932 bytes as that
// code page reads them ("データ\音楽.dat" becomes "ƒf[ƒ^\‰¹Šy.dat" under code page 1252), and the
// game, working in byte strings too, opens its files and creates its mutex under those names.
// The updater reaches each of these objects under the name the game uses. Under code page 932
// both names are the same and nothing here adds a call.
//
// This is logic above the platform seam: it calls only platform.h, the same in every world.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "text/text.h"

// How the game's names were made, as its registry key shows.
enum class InstallForm {
    kTrueNames,       // the key was found under its true name (or no key was looked up)
    kSystemCodePage,  // the key was found only under the system code page's form
};

// Reads valueName of the game's key subkey: under its true name, then, when that key or its
// value is missing, under the system code page's form. 0 with data and *size set as
// QueryRegistryValue gives them, and *form the form the key was found under; else the status of
// the last attempt (*form then says kTrueNames). Each key is closed right after its value is read.
long ReadInstallValue(platform::Hive hive, const char* subkey, const char* valueName, unsigned char* data,
                      uint32_t* size, InstallForm* form);

// The system code page's form of text (any text: a key, a path, a mutex's name) as a byte-string
// program of this system made it; false when it has none but itself (see text::SystemCodePageForm).
bool SystemForm(const char* text, char (&out)[text::kTextBufferSize]);

enum class SystemNameForm {
    kNone,     // the name is its own system form (see text::SystemCodePageForm)
    kUsable,   // out holds the other form
    kRefused,  // out holds a form Windows refuses as a name: code page 932's trail bytes 0x5C and
               // 0x7C read as '\' and '|' ("表" becomes "•\" under code page 1252). A byte-string
               // installer makes a nested folder, or nothing, of such a name: no byte-string game on
               // this system can open it.
};
// The system code page's form of one name (no '\' between parts) as a byte-string program of
// this system made it.
SystemNameForm NameSystemForm(const char* name, char (&out)[text::kTextBufferSize]);

// The name under which folder (a destination folder of the copy) holds or will hold name: the
// form folder holds; where it holds both forms or neither, install, the form the game's names
// have. A name whose system form Windows refuses (it holds '\' or '|') is its true form.
// What a folder holds comes from one listing of it, made when it is first asked about. Writes
// out (outSize bytes); false when the chosen name does not fit.
bool DestinationName(const char* folder, const char* name, InstallForm install, char* out, std::size_t outSize);
// DestinationName keeps what it learnt of each folder for the rest of the copy: the walk that
// starts next (or a change made to the folders by anything else) begins with this.
void ForgetDestinationFolders();

void ResetByteStringForms();
