// The setting table: the sixteen keys that "info.txt" may set, and the reader that fills it once
// at start. Every later stage only reads it, by the slot index of its key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "text/text.h"

constexpr int kSettingSlotCount = 16;
constexpr std::size_t kSettingFieldSize = 256;
constexpr std::size_t kMaxSettingValueLength = 254;  // followed by two zero bytes
constexpr std::size_t kMaxTokenLength = 255;         // a longer token reads as an empty one

// Key names in slot order; values and present flags, addressed by slot index.
extern const char kSettingKeyNames[kSettingSlotCount][kSettingFieldSize];
extern char g_settingValues[kSettingSlotCount][kSettingFieldSize];
extern int32_t g_settingPresent[kSettingSlotCount];

// Slot indexes of the keys the program reads: their places in kSettingKeyNames (a test holds the
// two together).
constexpr int kSlotReg = 1;
constexpr int kSlotMutex = 2;
constexpr int kSlotDir = 3;
constexpr int kSlotGameName = 4;
constexpr int kSlotResult = 5;
constexpr int kSlotReadOnly = 6;
constexpr int kSlotCompanyName = 7;
constexpr int kSlotVersionCheck = 8;
constexpr int kSlotLowVersion = 9;
constexpr int kSlotHighVersion = 11;
constexpr int kSlotCopyNumber = 12;
constexpr int kSlotCurrentUser = 15;

// The slot (1 to 15) whose key name equals name, ASCII case folded; 0 when none does.
int FindSettingSlot(const char* name);
// The slot (0 to 15, "dummy" included) that a key read from info.txt sets; -1 for none.
int FindKeySlot(const char* key);
constexpr char kInfoFileName[] = "info.txt";
// Reads "info.txt" of the working directory into the table. 1 = read, 0 = it cannot be opened
// (the table is then left as it was).
int ReadInfoFile();
// The bytes of info.txt that ReadInfoFile read (empty before it): at most kMaxInfoFileBytes and a
// part more, which no real info.txt comes near.
const std::string& InfoFileBytes();
constexpr std::size_t kMaxInfoFileBytes = 64u * 1024 * 1024;
// Fills the table from an open file (raw mode), as ReadInfoFile does after opening it.
void ReadInfoFrom(std::FILE* file);

inline bool IsSettingPresent(int slot) { return g_settingPresent[slot] != 0; }
inline const char* SettingValue(int slot) { return g_settingValues[slot]; }

// Empties the table, as at process start.
void ResetSettings();

// Keys and values compare with ASCII letter case folded (text/text.h).

// The leading decimal integer as atoi reads it (leading white space, one sign, digits; 0 when
// there are no digits), with values beyond the signed 32-bit range clamped to the nearest limit.
int32_t ReadNumber(const char* text);
