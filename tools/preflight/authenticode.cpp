/*
 * Reads and edits the Authenticode parts of a Windows PE program held in memory: it finds the
 * optional header's checksum field and the security data directory, says whether a signature is
 * there, strips a signature that ends the file, recomputes the checksum, and walks the PKCS#7 DER
 * only far enough to name the signer's key algorithm. IsSigned, PeChecksum, UpdatePeChecksum,
 * RemoveSignature and SignerKeyKind each start from FindHeaderFields, and leave the program
 * unchanged or answer "unknown" when it fails. Each DER read is bounded by its parent's end, so a
 * short or lying length ends the walk with false.
 */
#include "tools/preflight/authenticode.h"

#include <cstddef>
#include <cstring>

#include "tools/preflight/messages.h"

namespace authenticode {

// Shifts in from the highest offset down, so bytes 0x0B 0x01 with size 2 give 0x010B; the caller
// must keep at + size within bytes.
uint32_t LittleEndian(const std::string& bytes, std::size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

namespace {

// Low byte first, the inverse of LittleEndian with size 4; at + 4 must lie within bytes.
void PutLittleEndian(std::string* bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Where the optional header's checksum and the security data directory lie; false when program is
// no PE file whose headers are all there. *securityAt is 0 when the header has no fifth data
// directory (its count, or the optional header's size, stops before it): no signature then.
bool FindHeaderFields(const std::string& program, std::size_t* checksumAt, std::size_t* securityAt) {
    // 0x40 is the DOS header's size, and 0x3C holds the offset of the PE signature.
    if (program.size() < 0x40 || program.compare(0, 2, "MZ") != 0) return false;
    const std::size_t pe = LittleEndian(program, 0x3C, 4);
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const std::size_t optional = pe + 24;
    if (pe > program.size() || optional + 2 > program.size() || program.compare(pe, 4, std::string("PE\0\0", 4)) != 0) {
        return false;
    }
    const uint32_t magic = LittleEndian(program, optional, 2);
    if (magic != 0x10B && magic != 0x20B) return false;
    // 0x20B is PE32+, whose data directories begin 112 bytes in, against 96 for PE32; the
    // directory count is the 4 bytes just before them.
    const std::size_t directories = optional + (magic == 0x20B ? 112 : 96);
    if (directories > program.size()) return false;
    *checksumAt = optional + 64;
    const std::size_t count = LittleEndian(program, directories - 4, 4);
    // pe + 20 holds the optional header's declared size, which can end the directories before
    // their count does.
    const std::size_t optionalEnd = optional + LittleEndian(program, pe + 20, 2);
    *securityAt = directories + 4 * 8;  // the fifth data directory
    if (count < 5 || *securityAt + 8 > optionalEnd) *securityAt = 0;
    // With no security directory the headers suffice; otherwise its 8 bytes (offset and size) must
    // be in the file.
    return *securityAt == 0 || *securityAt + 8 <= program.size();
}

// One DER element: its tag and where its contents lie.
struct Element {
    unsigned char tag = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Short form is one length byte; long form gives 1 to 4 length octets. 0x80 alone (indefinite) is
// refused. Example: 30 82 01 00 gives header 4 and length 256. The subtraction cannot underflow,
// since at + header <= limit was checked.
bool ReadElement(const std::string& der, std::size_t at, std::size_t limit, Element* out) {
    if (at + 2 > limit) return false;
    out->tag = static_cast<unsigned char>(der[at]);
    std::size_t length = static_cast<unsigned char>(der[at + 1]);
    std::size_t header = 2;
    if (length & 0x80) {
        const std::size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || at + 2 + octets > limit) return false;
        length = 0;
        for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | static_cast<unsigned char>(der[at + 2 + i]);
        header += octets;
    }
    if (length > limit - at - header) return false;
    out->begin = at + header;
    out->end = out->begin + length;
    return true;
}

// The children of a constructed element, in order.
bool Child(const std::string& der, const Element& parent, std::size_t index, Element* out) {
    // Walks siblings from the parent's first byte; false when fewer than index + 1 children fit
    // within the parent.
    std::size_t at = parent.begin;
    for (std::size_t i = 0;; ++i) {
        if (!ReadElement(der, at, parent.end, out)) return false;
        if (i == index) return true;
        at = out->end;
    }
}

bool OidStartsWith(const std::string& der, const Element& oid, const unsigned char* prefix, std::size_t size) {
    return oid.tag == 0x06 && oid.end - oid.begin >= size && std::memcmp(der.data() + oid.begin, prefix, size) == 0;
}

}  // namespace

bool IsSigned(const std::string& program) {
    std::size_t checksumAt = 0;
    std::size_t securityAt = 0;
    return FindHeaderFields(program, &checksumAt, &securityAt) && securityAt != 0 &&
           LittleEndian(program, securityAt + 4, 4) != 0;
}

uint32_t PeChecksum(const std::string& program) {
    std::size_t checksumAt = 0;
    std::size_t securityAt = 0;
    if (!FindHeaderFields(program, &checksumAt, &securityAt)) return 0;
    uint64_t sum = 0;
    // Sums 16-bit little-endian words, skipping the two words of the checksum field itself and
    // folding the carry back in after each word; an odd last byte counts alone.
    for (std::size_t at = 0; at < program.size(); at += 2) {
        if (at == checksumAt || at == checksumAt + 2) continue;
        sum += at + 1 < program.size() ? LittleEndian(program, at, 2) : static_cast<unsigned char>(program[at]);
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    // The file's length is added to the folded sum.
    return static_cast<uint32_t>(sum + program.size());
}

void UpdatePeChecksum(std::string* program) {
    std::size_t checksumAt = 0;
    std::size_t securityAt = 0;
    // A zero checksum is left zero, so a program that carries none keeps none.
    if (!FindHeaderFields(*program, &checksumAt, &securityAt) || LittleEndian(*program, checksumAt, 4) == 0) return;
    PutLittleEndian(program, checksumAt, PeChecksum(*program));
}

std::string RemoveSignature(std::string* program) {
    std::size_t checksumAt = 0;
    std::size_t securityAt = 0;
    if (!FindHeaderFields(*program, &checksumAt, &securityAt)) return preflight::Message(preflight::Msg::kTreeSignedNoProgram);
    if (securityAt == 0) return std::string();
    const std::size_t offset = LittleEndian(*program, securityAt, 4);
    const std::size_t size = LittleEndian(*program, securityAt + 4, 4);
    if (size == 0) return std::string();
    // Only a signature that runs exactly to the end of the file is removed, by cutting the file
    // there, clearing both directory fields and recomputing the checksum; an empty result means
    // done or nothing to do.
    if (offset > program->size() || size != program->size() - offset) {
        return preflight::Message(preflight::Msg::kTreeSignatureNotLast);
    }
    program->resize(offset);
    PutLittleEndian(program, securityAt, 0);
    PutLittleEndian(program, securityAt + 4, 0);
    UpdatePeChecksum(program);
    return std::string();
}

KeyKind SignerKeyKind(const std::string& program) {
    std::size_t checksumAt = 0;
    std::size_t securityAt = 0;
    if (!FindHeaderFields(program, &checksumAt, &securityAt) || securityAt == 0) return KeyKind::kUnknown;
    const std::size_t offset = LittleEndian(program, securityAt, 4);
    const std::size_t size = LittleEndian(program, securityAt + 4, 4);
    // WIN_CERTIFICATE: its length, revision and type (PKCS#7 signed data), then the DER.
    if (size < 8 || offset > program.size() || size > program.size() - offset ||
        LittleEndian(program, offset + 6, 2) != 0x0002) {
        return KeyKind::kUnknown;
    }
    // The DER is bounded by the certificate's own size, not the file's.
    const std::size_t limit = offset + size;
    // ContentInfo { type, [0] SignedData { version, digests, content, [0] certs?, [1] crls?,
    // signerInfos { SignerInfo { version, signer, digest, [0] attributes?, signature algorithm } } } }
    Element contentInfo, explicitSigned, signedData, signerInfos, signerInfo, algorithm, oid;
    if (!ReadElement(program, offset + 8, limit, &contentInfo) || !Child(program, contentInfo, 1, &explicitSigned) ||
        !Child(program, explicitSigned, 0, &signedData)) {
        return KeyKind::kUnknown;
    }
    // SignedData's children 0 to 2 are version, digest algorithms and content; the optional [0]
    // certificates and [1] CRLs (tags 0xA0, 0xA1) are skipped to reach signerInfos.
    std::size_t index = 3;
    for (Element e; Child(program, signedData, index, &e) && (e.tag == 0xA0 || e.tag == 0xA1);) ++index;
    if (!Child(program, signedData, index, &signerInfos) || !Child(program, signerInfos, 0, &signerInfo)) {
        return KeyKind::kUnknown;
    }
    Element attributes;
    // SignerInfo's digest algorithm is child 2; the signature algorithm follows at 3, or at 4
    // after [0] authenticated attributes.
    const std::size_t at = Child(program, signerInfo, 3, &attributes) && attributes.tag == 0xA0 ? 4 : 3;
    if (!Child(program, signerInfo, at, &algorithm) || !Child(program, algorithm, 0, &oid)) return KeyKind::kUnknown;
    static const unsigned char kPkcs1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01};  // 1.2.840.113549.1.1
    static const unsigned char kAnsiX962[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D};                // 1.2.840.10045
    if (OidStartsWith(program, oid, kPkcs1, sizeof kPkcs1)) return KeyKind::kRsa;
    if (OidStartsWith(program, oid, kAnsiX962, sizeof kAnsiX962)) return KeyKind::kEcdsa;
    // An OID outside both arcs is kOther; any other element there is kUnknown.
    return oid.tag == 0x06 ? KeyKind::kOther : KeyKind::kUnknown;
}

}  // namespace authenticode
