#include "support/pe_writer.h"

#include <stdexcept>
#include <string_view>
#include <vector>

namespace orvane::test {
namespace {

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}
void pad_to(std::string& out, std::size_t alignment) {
  while (out.size() % alignment) out.push_back('\0');
}
void set32(std::string& out, std::size_t at, std::uint32_t v) {
  std::string bytes;
  put32(bytes, v);
  out.replace(at, 4, bytes);
}
std::uint32_t align(std::uint32_t v, std::uint32_t a) { return (v + a - 1) / a * a; }

std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) put16(out, static_cast<std::uint8_t>(c));
  return out;
}

// VS_VERSIONINFO: header, key, padding, fixed info; no string tables.
std::string version_info(Version4 v) {
  std::string block;
  put16(block, 0);   // wLength, set below
  put16(block, 52);  // wValueLength
  put16(block, 0);   // wType: binary
  block += utf16("VS_VERSION_INFO");
  put16(block, 0);
  pad_to(block, 4);
  block += fixed_file_info(v);
  block[0] = static_cast<char>(block.size() & 0xFF);
  block[1] = static_cast<char>(block.size() >> 8);
  return block;
}

// One resource directory with a single id entry pointing at `target` (offset within .rsrc).
void directory(std::string& out, std::uint32_t id, std::uint32_t target, bool subdirectory) {
  put32(out, 0);  // characteristics
  put32(out, 0);  // time stamp
  put16(out, 0);  // major version
  put16(out, 0);  // minor version
  put16(out, 0);  // named entries
  put16(out, 1);  // id entries
  put32(out, id);
  put32(out, target | (subdirectory ? 0x80000000u : 0));
}

// .rsrc: type 16 (RT_VERSION) -> id 1 -> language 0x409 -> data entry -> data.
std::string resource_section(Version4 v, std::uint32_t section_rva) {
  std::string out;
  directory(out, 16, 0x18, true);
  directory(out, 1, 0x30, true);
  directory(out, 0x409, 0x48, false);
  std::string data = version_info(v);
  put32(out, section_rva + 0x58);  // data RVA
  put32(out, static_cast<std::uint32_t>(data.size()));
  put32(out, 0);  // code page
  put32(out, 0);  // reserved
  out += data;
  return out;
}

struct Section {
  std::string name;
  std::string bytes;
  std::uint32_t characteristics;
};

}  // namespace

std::string version_key_utf16() { return utf16("VS_VERSION_INFO"); }

std::string fixed_file_info(Version4 v) {
  std::string out;
  put32(out, 0xFEEF04BD);                                  // dwSignature
  put32(out, 0x00010000);                                  // dwStrucVersion
  put32(out, (std::uint32_t{v[0]} << 16) | v[1]);         // dwFileVersionMS
  put32(out, (std::uint32_t{v[2]} << 16) | v[3]);         // dwFileVersionLS
  put32(out, (std::uint32_t{v[0]} << 16) | v[1]);         // dwProductVersionMS
  put32(out, (std::uint32_t{v[2]} << 16) | v[3]);         // dwProductVersionLS
  put32(out, 0x3F);                                        // dwFileFlagsMask
  put32(out, 0);                                           // dwFileFlags
  put32(out, 0x40004);                                     // dwFileOS: NT, Windows32
  put32(out, 1);                                           // dwFileType: application
  put32(out, 0);                                           // dwFileSubtype
  put32(out, 0);                                           // dwFileDateMS
  put32(out, 0);                                           // dwFileDateLS
  return out;
}

std::string write_pe(const PeImage& image) {
  std::vector<Section> sections;
  std::uint32_t next_rva = kSectionAlignment;
  sections.push_back({".data", image.data.empty() ? std::string(16, '\0') : image.data, 0xC0000040});
  next_rva += align(static_cast<std::uint32_t>(sections.back().bytes.size()), kSectionAlignment);
  std::uint32_t rsrc_rva = 0, rsrc_size = 0;
  if (image.file_version) {
    rsrc_rva = next_rva;
    sections.push_back({".rsrc", resource_section(*image.file_version, rsrc_rva), 0x40000040});
    rsrc_size = static_cast<std::uint32_t>(sections.back().bytes.size());
    next_rva += align(rsrc_size, kSectionAlignment);
  }

  std::string out;
  // DOS header: "MZ", e_lfanew at 0x3C.
  out += "MZ";
  out.resize(0x3C, '\0');
  put32(out, 0x40);
  // PE signature and COFF header (i386, executable, 32-bit).
  out += std::string("PE\0\0", 4);
  put16(out, 0x14C);
  put16(out, static_cast<std::uint16_t>(sections.size()));
  put32(out, 0);      // time stamp
  put32(out, 0);      // symbol table
  put32(out, 0);      // symbols
  put16(out, 224);    // optional header size
  put16(out, 0x0102); // executable image, 32-bit machine
  // Optional header (PE32).
  std::size_t optional_start = out.size();
  put16(out, 0x10B);
  out.push_back(9);   // linker major
  out.push_back(0);   // linker minor
  put32(out, 0);      // code size
  put32(out, 0);      // initialised data size
  put32(out, 0);      // uninitialised data size
  put32(out, 0);      // entry point
  put32(out, 0);      // code base
  put32(out, 0);      // data base
  put32(out, 0x400000);  // image base
  put32(out, kSectionAlignment);
  put32(out, kFileAlignment);
  put16(out, 5); put16(out, 0);  // OS version
  put16(out, 0); put16(out, 0);  // image version
  put16(out, 5); put16(out, 0);  // subsystem version
  put32(out, 0);                 // win32 version
  put32(out, next_rva);          // image size
  put32(out, kFileAlignment);    // headers size
  put32(out, 0);                 // checksum
  put16(out, 2);                 // subsystem: GUI
  put16(out, 0);                 // DLL characteristics
  put32(out, 0x100000); put32(out, 0x1000);  // stack reserve, commit
  put32(out, 0x100000); put32(out, 0x1000);  // heap reserve, commit
  put32(out, 0);                 // loader flags
  put32(out, 16);                // data directories
  for (int i = 0; i < 16; ++i) {
    put32(out, i == 2 ? rsrc_rva : 0);  // entry 2: resources
    put32(out, i == 2 ? rsrc_size : 0);
  }
  if (out.size() - optional_start != 224) throw std::logic_error("optional header size");
  // Section table; raw data follows at file alignment.
  std::size_t table = out.size();
  out.resize(table + 40 * sections.size(), '\0');
  pad_to(out, kFileAlignment);
  std::uint32_t rva = kSectionAlignment;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    std::size_t header = table + 40 * i;
    std::uint32_t raw_size = align(static_cast<std::uint32_t>(s.bytes.size()), kFileAlignment);
    out.replace(header, s.name.size(), s.name);
    set32(out, header + 8, static_cast<std::uint32_t>(s.bytes.size()));  // virtual size
    set32(out, header + 12, rva);
    set32(out, header + 16, raw_size);
    set32(out, header + 20, static_cast<std::uint32_t>(out.size()));     // raw data pointer
    set32(out, header + 36, s.characteristics);
    out += s.bytes;
    pad_to(out, kFileAlignment);
    rva += align(static_cast<std::uint32_t>(s.bytes.size()), kSectionAlignment);
  }
  return out;
}

}  // namespace orvane::test
