/*
 * Turns four-character codes into 32-bit integers and names the codes of boxes, brands, handler
 * types and track-selection attributes as enumerations whose values are those integers, so a code
 * read from a stream as a uint32_t can be compared or cast straight to an enumerator. Of the two
 * Fourcc overloads, the one on a five-element array takes string literals of exactly four letters,
 * a literal of another length not matching its type; the one on std::string_view checks the length
 * at run time. A variable template then marks which enumerations hold such codes.
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace cmaf::common {

// The 32-bit value of a four-character code, first letter most significant.
constexpr uint32_t Fourcc(const char (&code)[5]) noexcept
{
    // Each char goes through uint8_t before widening, so a byte above 0x7F, negative where char is
    // signed, does not sign-extend into the upper bits; "moov" gives 0x6D6F6F76. The terminator
    // code[4] is never read.
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(code[3]));
}

// The same of any text, a std::string or one read at run time; text of
// another length raises std::invalid_argument.
constexpr uint32_t Fourcc(std::string_view code)
{
    // The length is checked before any shifting, so a five-letter text cannot silently lose its
    // first letter; in a constant expression, reaching the throw stops compilation instead.
    if (code.size() != 4) {
        throw std::invalid_argument("A four-character code needs exactly 4 characters: \"" + std::string(code) +
                                    "\" has " + std::to_string(code.size()));
    }
    // Each step moves the letters so far up one byte, so after four letters the first sits in bits
    // 24 to 31, the same layout as the array overload.
    uint32_t value = 0;
    for (const char c : code) {
        // The uint8_t cast keeps a high-bit char from sign-extending and overwriting the letters
        // already shifted in.
        value = (value << 8) | static_cast<uint8_t>(c);
    }
    return value;
}

namespace Types {

// Box four-character codes. Any other code is held as a plain value.
enum class BoxType : uint32_t {
    // A value-initialised BoxType is none, since zero is its value.
    none = 0,
    av01 = Fourcc("av01"), av1C = Fourcc("av1C"), avc1 = Fourcc("avc1"), avc2 = Fourcc("avc2"),
    avc3 = Fourcc("avc3"), avc4 = Fourcc("avc4"), avcC = Fourcc("avcC"), btrt = Fourcc("btrt"),
    cdsc = Fourcc("cdsc"), co64 = Fourcc("co64"), colr = Fourcc("colr"), cprt = Fourcc("cprt"),
    cslg = Fourcc("cslg"), ctts = Fourcc("ctts"), dinf = Fourcc("dinf"), dref = Fourcc("dref"),
    edts = Fourcc("edts"), elng = Fourcc("elng"), elst = Fourcc("elst"), emsg = Fourcc("emsg"),
    enca = Fourcc("enca"), encf = Fourcc("encf"), encm = Fourcc("encm"), encp = Fourcc("encp"),
    encs = Fourcc("encs"), enct = Fourcc("enct"), encu = Fourcc("encu"), encv = Fourcc("encv"),
    enc3 = Fourcc("enc3"), esds = Fourcc("esds"), free = Fourcc("free"), frma = Fourcc("frma"),
    ftyp = Fourcc("ftyp"), hdlr = Fourcc("hdlr"), hev1 = Fourcc("hev1"), hmhd = Fourcc("hmhd"),
    hvc1 = Fourcc("hvc1"), hvcC = Fourcc("hvcC"), iods = Fourcc("iods"), kind = Fourcc("kind"),
    m4ds = Fourcc("m4ds"), mdat = Fourcc("mdat"), mdhd = Fourcc("mdhd"), mdia = Fourcc("mdia"),
    meta = Fourcc("meta"), mehd = Fourcc("mehd"), mfhd = Fourcc("mfhd"), minf = Fourcc("minf"),
    moof = Fourcc("moof"), moov = Fourcc("moov"), mp4a = Fourcc("mp4a"), mvex = Fourcc("mvex"),
    mvhd = Fourcc("mvhd"), nmhd = Fourcc("nmhd"), padb = Fourcc("padb"), pasp = Fourcc("pasp"),
    pdin = Fourcc("pdin"), prft = Fourcc("prft"), pssh = Fourcc("pssh"), saio = Fourcc("saio"),
    saiz = Fourcc("saiz"), sbgp = Fourcc("sbgp"), schi = Fourcc("schi"), schm = Fourcc("schm"),
    sdtp = Fourcc("sdtp"), senc = Fourcc("senc"), sgpd = Fourcc("sgpd"), sidx = Fourcc("sidx"),
    sinf = Fourcc("sinf"), skip = Fourcc("skip"), smhd = Fourcc("smhd"), stbl = Fourcc("stbl"),
    stco = Fourcc("stco"), stdp = Fourcc("stdp"), ster = Fourcc("ster"), sthd = Fourcc("sthd"),
    stsc = Fourcc("stsc"), stsd = Fourcc("stsd"), stsh = Fourcc("stsh"), stss = Fourcc("stss"),
    stsz = Fourcc("stsz"), stts = Fourcc("stts"), styp = Fourcc("styp"), stz2 = Fourcc("stz2"),
    subs = Fourcc("subs"), tenc = Fourcc("tenc"), tfdt = Fourcc("tfdt"), tfhd = Fourcc("tfhd"),
    tkhd = Fourcc("tkhd"), traf = Fourcc("traf"), trak = Fourcc("trak"), tref = Fourcc("tref"),
    trex = Fourcc("trex"), trgr = Fourcc("trgr"), trun = Fourcc("trun"), tsel = Fourcc("tsel"),
    // The trailing underscore names codes whose fourth character is a space, which an identifier
    // cannot hold.
    ttyp = Fourcc("ttyp"), udta = Fourcc("udta"), url_ = Fourcc("url "), urn_ = Fourcc("urn "),
    uuid = Fourcc("uuid"), v3a1 = Fourcc("v3a1"), v3ag = Fourcc("v3ag"), v3c1 = Fourcc("v3c1"),
    v3cC = Fourcc("v3cC"), v3cb = Fourcc("v3cb"), v3cg = Fourcc("v3cg"), v3e1 = Fourcc("v3e1"),
    v3eg = Fourcc("v3eg"), v3t1 = Fourcc("v3t1"), v3tC = Fourcc("v3tC"), vmhd = Fourcc("vmhd"),
    vunt = Fourcc("vunt"), vvhd = Fourcc("vvhd"),
};

// Brand four-character codes of 'ftyp', 'ttyp' and 'styp'.
enum class BrandType : uint32_t {
    // Brands are compared as whole 32-bit values, so the letters' case matters.
    none = 0,
    cmf2 = Fourcc("cmf2"), cmfc = Fourcc("cmfc"), cmff = Fourcc("cmff"), cmfl = Fourcc("cmfl"),
    cmfs = Fourcc("cmfs"), iso6 = Fourcc("iso6"),
};

// Handler types of 'hdlr'.
enum class HandlerType : uint32_t {
    none = 0,
    auxv = Fourcc("auxv"), hint = Fourcc("hint"), meta = Fourcc("meta"), soun = Fourcc("soun"),
    subt = Fourcc("subt"), text = Fourcc("text"), vide = Fourcc("vide"), volv = Fourcc("volv"),
};

// Attribute codes of the track selection box.
enum class AttributeType : uint32_t {
    none = 0,
    bitr = Fourcc("bitr"), cdec = Fourcc("cdec"), frar = Fourcc("frar"), lang = Fourcc("lang"),
    mela = Fourcc("mela"), nchn = Fourcc("nchn"), scsz = Fourcc("scsz"), vwsz = Fourcc("vwsz"),
};

} // namespace Types

// True for the enumerations that hold four-character codes (printed as text).
template <class T>
inline constexpr bool kIsFourcc = false;
// Any enumeration not specialised here keeps the false of the primary template, so a new code
// enumeration must be added to print as text.
template <>
inline constexpr bool kIsFourcc<Types::BoxType> = true;
template <>
inline constexpr bool kIsFourcc<Types::BrandType> = true;
template <>
inline constexpr bool kIsFourcc<Types::HandlerType> = true;
template <>
inline constexpr bool kIsFourcc<Types::AttributeType> = true;

} // namespace cmaf::common
