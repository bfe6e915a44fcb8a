// What the builder needs to know of a Windows program's Authenticode signature: whether it has
// one, how to take it off again, and which kind of key made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace authenticode {

// The unsigned little-endian field of size bytes (up to 4) at offset at of a PE file's bytes.
uint32_t LittleEndian(const std::string& bytes, std::size_t at, int size);

// true when the PE file carries a certificate table (its security data directory is not empty).
bool IsSigned(const std::string& program);

// Takes the certificate table off the end of program, empties its data directory and writes the
// header's checksum anew: the program as it was before it was signed (a signer pads the file to 8
// bytes first; a build already ends there). Empty when done, else why not (a table that is not the
// last thing in the file is not taken off: bytes after it would be lost or kept unsigned).
std::string RemoveSignature(std::string* program);

// The PE header's checksum of program, as the linker and signing tools write it.
uint32_t PeChecksum(const std::string& program);
// Writes that checksum into program's header, where the header has one (a linker may leave it 0).
void UpdatePeChecksum(std::string* program);

enum class KeyKind { kRsa, kEcdsa, kOther, kUnknown };
// The kind of key the first signer used (the algorithm of its signature in the PKCS#7 signed
// data); kUnknown when the program carries no signature that can be read.
KeyKind SignerKeyKind(const std::string& program);

}  // namespace authenticode
