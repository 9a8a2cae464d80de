/*
 * Maps an ELF file and answers address queries straight from its bytes. open checks the header and
 * the bounds of the section table once, and the later lookups rely on that when they copy section
 * headers. function_at scans the symbol tables, while lines_at decodes the DWARF line table unit
 * by unit and runs each unit's line program. Both reach their data through section_at, which gives
 * an empty section for one it cannot use, so absent tables simply yield no answers. Names stay
 * views into the mapping until they are copied into a result.
 */
#include "runner/case/elf_debug.h"

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nk {
namespace {

// Reads little-endian values from a byte range; past its end every read
// gives 0 and marks the reader failed, so a damaged table ends the walk.
class Reader {
public:
    Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

    bool ok() const { return !failed_; }
    bool at_end() const { return failed_ || at_ >= size_; }
    std::size_t offset() const { return at_; }
    // Moving to exactly size_ is allowed and means the end. A good seek does not clear an earlier
    // failure.
    void seek(std::size_t offset) {
        if (offset > size_) failed_ = true;
        else at_ = offset;
    }
    void skip(std::uint64_t count) {
        if (count > size_ - at_) failed_ = true;
        else at_ += count;
    }

    // Takes at most 8 bytes, lowest first: 34 12 gives 0x1234. On failure the position stays where
    // it was.
    std::uint64_t fixed(std::size_t bytes) {
        if (failed_ || bytes > size_ - at_) {
            failed_ = true;
            return 0;
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) value |= std::uint64_t(data_[at_ + i]) << (8 * i);
        at_ += bytes;
        return value;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(fixed(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }

    // Seven bits per byte, lowest group first, with the top bit set on all but the last: 80 02
    // gives 0 + (2 << 7) = 256.
    std::uint64_t uleb() {
        std::uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const std::uint8_t byte = u8();
            if (failed_) return 0;
            // Shifting by 64 or more is undefined, so the excess bits of an overlong number are
            // dropped while its bytes are still consumed.
            if (shift < 64) value |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
    }
    std::int64_t sleb() {
        std::int64_t value = 0;
        unsigned shift = 0;
        std::uint8_t byte = 0;
        do {
            byte = u8();
            if (failed_) return 0;
            if (shift < 64) value |= static_cast<std::int64_t>(std::uint64_t(byte & 0x7f) << shift);
            shift += 7;
        } while (byte & 0x80);
        // Bit 0x40 of the last byte is the sign and is extended upwards: 7e gives 126, then 126 |
        // -128 = -2.
        if (shift < 64 && (byte & 0x40)) value |= static_cast<std::int64_t>(~std::uint64_t(0) << shift);
        return value;
    }
    // An empty result means either an empty string or a failure; ok() tells them apart. The
    // terminator is consumed too, and the view points into the reader's data.
    std::string_view cstring() {
        if (failed_) return {};
        const void* end = std::memchr(data_ + at_, 0, size_ - at_);
        if (!end) {
            failed_ = true;
            return {};
        }
        std::string_view text(reinterpret_cast<const char*>(data_ + at_),
                              static_cast<const unsigned char*>(end) - (data_ + at_));
        at_ += text.size() + 1;
        return text;
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    // Never beyond size_, which keeps every `size_ - at_` above from wrapping.
    std::size_t at_ = 0;
    // Once set it stays set, so a caller may read several fields and check ok() once at the end.
    bool failed_ = false;
};

// Looks up a string table entry. An offset outside the table or a string without a terminator
// gives an empty view, so the search never leaves the table.
std::string_view string_at(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    if (!data || offset >= size) return {};
    const void* end = std::memchr(data + offset, 0, size - offset);
    if (!end) return {};
    return std::string_view(reinterpret_cast<const char*>(data + offset),
                            static_cast<const unsigned char*>(end) - (data + offset));
}

// DWARF constants of the line table.
constexpr std::uint64_t kLnctPath = 1, kLnctDirectoryIndex = 2;
constexpr std::uint64_t kFormBlock = 0x09, kFormData1 = 0x0b, kFormData2 = 0x05, kFormData4 = 0x06,
                        kFormData8 = 0x07, kFormData16 = 0x1e, kFormString = 0x08, kFormStrp = 0x0e,
                        kFormUdata = 0x0f, kFormLineStrp = 0x1f, kFormBlock1 = 0x0a, kFormSdata = 0x0d;

// Also carries directory entries while a version 5 header is read; `directory` is an index into
// the unit's directory list.
struct FileEntry {
    std::string_view name;
    std::uint64_t directory = 0;
};

// The registers of the line program, with the values they have at the start of each sequence.
struct Row {
    std::uint64_t address = 0;
    std::uint64_t file = 1;
    std::int64_t line = 1;
};

}  // namespace

// The descriptor is needed only until the mapping exists, as a mapping outlives the close. The
// returned object owns the mapping and unmaps it when destroyed.
std::unique_ptr<ElfDebugInfo> ElfDebugInfo::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    void* image = MAP_FAILED;
    // A file shorter than the ELF header is refused here, so the header copy below stays inside
    // the mapping.
    if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Elf64_Ehdr))) {
        image = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (image == MAP_FAILED) return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(image);
    const auto size = static_cast<std::size_t>(st.st_size);
    Elf64_Ehdr header;
    std::memcpy(&header, bytes, sizeof header);
    // The table is later indexed in steps of sizeof(Elf64_Shdr), so the entry size must match.
    // Dividing the remaining bytes, rather than multiplying e_shnum, keeps the bounds check free
    // of overflow.
    const bool usable = std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
                        header.e_ident[EI_DATA] == ELFDATA2LSB && header.e_shentsize == sizeof(Elf64_Shdr) &&
                        header.e_shoff < size && header.e_shnum <= (size - header.e_shoff) / sizeof(Elf64_Shdr);
    if (!usable) {
        ::munmap(image, size);
        return nullptr;
    }
    return std::unique_ptr<ElfDebugInfo>(new ElfDebugInfo(bytes, size));
}

ElfDebugInfo::~ElfDebugInfo() { ::munmap(const_cast<unsigned char*>(image_), size_); }

// Gives the bytes of one section, with its offset and size checked against the file, so callers
// need only respect the returned size.
ElfDebugInfo::Section ElfDebugInfo::section_at(std::size_t index) const {
    Elf64_Ehdr header;
    std::memcpy(&header, image_, sizeof header);
    // Indexes also come from fields of the file, such as sh_link and e_shstrndx, and may lie
    // outside the table.
    if (index >= header.e_shnum) return {};
    Elf64_Shdr shdr;
    // Copied rather than cast, since nothing guarantees that e_shoff is aligned for the struct.
    std::memcpy(&shdr, image_ + header.e_shoff + index * sizeof(Elf64_Shdr), sizeof shdr);
    // Compressed sections would need a decompressor; they give nothing.
    if (shdr.sh_type == SHT_NOBITS || (shdr.sh_flags & SHF_COMPRESSED) || shdr.sh_offset > size_ ||
        shdr.sh_size > size_ - shdr.sh_offset) {
        return {};
    }
    return {image_ + shdr.sh_offset, static_cast<std::size_t>(shdr.sh_size)};
}

// Compares each section's name in the section name table and takes the first match. An unknown
// name gives an empty section.
ElfDebugInfo::Section ElfDebugInfo::section(const char* name) const {
    Elf64_Ehdr header;
    std::memcpy(&header, image_, sizeof header);
    const Section names = section_at(header.e_shstrndx);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr shdr;
        std::memcpy(&shdr, image_ + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof shdr);
        if (string_at(names.data, names.size, shdr.sh_name) == name) return section_at(i);
    }
    return {};
}

// Tries the symbols in table order and returns the first named function whose range holds the
// address, so of several aliases the earliest wins.
std::optional<ElfDebugInfo::Function> ElfDebugInfo::function_at(std::uint64_t address) const {
    Elf64_Ehdr header;
    std::memcpy(&header, image_, sizeof header);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr shdr;
        std::memcpy(&shdr, image_ + header.e_shoff + i * sizeof(Elf64_Shdr), sizeof shdr);
        if (shdr.sh_type != SHT_SYMTAB) continue;
        const Section symbols = section_at(i);
        // A symbol table's sh_link is the index of the string table that holds its names.
        const Section names = section_at(shdr.sh_link);
        for (std::size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            std::memcpy(&sym, symbols.data + at, sizeof sym);
            const unsigned type = ELF64_ST_TYPE(sym.st_info);
            // The first comparison keeps the subtraction from wrapping. A symbol of size 0 covers
            // no address and never matches.
            if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_value > address ||
                address - sym.st_value >= sym.st_size) {
                continue;
            }
            const std::string_view name = string_at(names.data, names.size, sym.st_name);
            if (!name.empty()) return Function{std::string(name), sym.st_value};
        }
    }
    return std::nullopt;
}

// Results line up with `addresses` by index, whatever their order, and repeated addresses are each
// filled in. An address keeps the first match found.
std::vector<std::optional<SourceLine>> ElfDebugInfo::lines_at(std::span<const std::uint64_t> addresses) const {
    std::vector<std::optional<SourceLine>> found(addresses.size());
    const Section table = section(".debug_line");
    const Section line_strings = section(".debug_line_str");
    const Section strings = section(".debug_str");
    Reader unit(table.data, table.size);

    while (!unit.at_end()) {
        // Unit header.
        std::uint64_t length = unit.u32();
        bool dwarf64 = false;
        // This marker announces the 64-bit DWARF format: the real length follows in 8 bytes, and
        // offsets inside the unit are 8 bytes wide too.
        if (length == 0xffffffff) {
            dwarf64 = true;
            length = unit.fixed(8);
        }
        const std::size_t unit_start = unit.offset();
        if (!unit.ok() || length > table.size - unit_start) break;
        const std::size_t unit_end = unit_start + length;
        // Ends at the unit's end, so damage in one unit cannot make its reads run into the next.
        // Offsets still count from the start of the section.
        Reader in(table.data, unit_end);
        in.seek(unit_start);
        // Moved on before the unit is decoded, so each `continue` below goes to the next unit.
        unit.seek(unit_end);

        const unsigned version = in.u16();
        if (version < 2 || version > 5) continue;
        unsigned address_size = 8;
        if (version >= 5) {
            address_size = in.u8();
            in.u8();  // segment selector size
        }
        const std::uint64_t header_length = in.fixed(dwarf64 ? 8 : 4);
        // The header length counts from just after its own field. Jumping there later skips any
        // header fields that were not read.
        const std::size_t program_start = in.offset() + header_length;
        const unsigned min_length = in.u8();
        if (version >= 4) in.u8();  // maximum operations per instruction
        const bool default_is_stmt = in.u8() != 0;
        (void)default_is_stmt;
        const auto line_base = static_cast<std::int8_t>(in.u8());
        const unsigned line_range = in.u8();
        const unsigned opcode_base = in.u8();
        // line_range is a divisor below, and opcode 0 must stay below opcode_base to be taken as
        // an extended opcode.
        if (line_range == 0 || opcode_base == 0) continue;
        std::vector<std::uint8_t> opcode_lengths(opcode_base);
        // Operand counts of the standard opcodes, numbered from 1; they let the program skip an
        // opcode it does not interpret.
        for (unsigned i = 1; i < opcode_base; ++i) opcode_lengths[i] = in.u8();

        std::vector<std::string_view> directories;
        std::vector<FileEntry> files;
        if (version < 5) {
            directories.emplace_back();  // 0: the unit's own directory
            // An empty string ends the list, and the file list below ends the same way.
            for (std::string_view dir = in.cstring(); in.ok() && !dir.empty(); dir = in.cstring())
                directories.push_back(dir);
            files.emplace_back();  // numbering starts at 1
            for (std::string_view name = in.cstring(); in.ok() && !name.empty(); name = in.cstring()) {
                FileEntry entry{name, in.uleb()};
                in.uleb();  // modification time
                in.uleb();  // length
                files.push_back(entry);
            }
        } else {
            // Entry formats, then entries, once for directories, once for files.
            auto read_entries = [&](auto&& keep) {
                const unsigned format_count = in.u8();
                std::vector<std::pair<std::uint64_t, std::uint64_t>> formats;
                for (unsigned i = 0; i < format_count; ++i) {
                    // Read in a statement of its own, because the content code comes before the
                    // form and argument evaluation order is not fixed.
                    const std::uint64_t content = in.uleb();
                    formats.emplace_back(content, in.uleb());
                }
                const std::uint64_t count = in.uleb();
                for (std::uint64_t n = 0; n < count && in.ok(); ++n) {
                    FileEntry entry;
                    // Every field is consumed, even one that is not kept, such as a checksum,
                    // because the next field starts where this one ends.
                    for (const auto& [content, form] : formats) {
                        std::uint64_t number = 0;
                        std::string_view text;
                        switch (form) {
                            case kFormString: text = in.cstring(); break;
                            case kFormLineStrp:
                                text = string_at(line_strings.data, line_strings.size, in.fixed(dwarf64 ? 8 : 4));
                                break;
                            case kFormStrp:
                                text = string_at(strings.data, strings.size, in.fixed(dwarf64 ? 8 : 4));
                                break;
                            case kFormUdata: number = in.uleb(); break;
                            case kFormSdata: in.sleb(); break;
                            case kFormData1: number = in.u8(); break;
                            case kFormData2: number = in.u16(); break;
                            case kFormData4: number = in.u32(); break;
                            case kFormData8: number = in.fixed(8); break;
                            case kFormData16: in.skip(16); break;
                            case kFormBlock: in.skip(in.uleb()); break;
                            case kFormBlock1: in.skip(in.u8()); break;
                            // Without knowing its size the field cannot be skipped, so the whole
                            // unit is given up.
                            default: return false;  // a form this reader does not know
                        }
                        if (content == kLnctPath) entry.name = text;
                        if (content == kLnctDirectoryIndex) entry.directory = number;
                    }
                    keep(entry);
                }
                return in.ok();
            };
            if (!read_entries([&](const FileEntry& e) { directories.push_back(e.name); })) continue;
            if (!read_entries([&](const FileEntry& e) { files.push_back(e); })) continue;
        }
        if (!in.ok()) continue;

        auto file_name = [&](std::uint64_t index) -> std::string {
            // The index comes from the line program and may lie outside the list.
            if (index >= files.size()) return "??";
            const FileEntry& entry = files[index];
            // Absolute names stand alone, as do names whose directory is unknown or empty, such as
            // directory 0 before version 5. Otherwise the two are joined: "src" and "a.cpp" give
            // "src/a.cpp".
            if (entry.name.starts_with('/') || entry.directory >= directories.size() ||
                directories[entry.directory].empty()) {
                return std::string(entry.name);
            }
            return std::string(directories[entry.directory]) + "/" + std::string(entry.name);
        };

        // The line program. Each address falls between two rows of one
        // sequence and takes the line of the first.
        in.seek(program_start);
        Row row;
        std::optional<Row> previous;
        auto emit = [&](bool end_sequence) {
            if (previous) {
                for (std::size_t i = 0; i < addresses.size(); ++i) {
                    if (!found[i] && previous->address <= addresses[i] && addresses[i] < row.address) {
                        found[i] = SourceLine{file_name(previous->file), static_cast<unsigned>(previous->line)};
                    }
                }
            }
            if (end_sequence) {
                // Forgetting the previous row keeps the gap before the next sequence from being
                // credited to this one's last line.
                previous.reset();
                row = Row{};
            } else {
                previous = row;
            }
        };
        while (!in.at_end()) {
            const std::uint8_t opcode = in.u8();
            // Tested before the switch because opcode_base varies: with a base of 9, opcode 9 is a
            // special opcode, not the standard one below.
            if (opcode >= opcode_base) {
                // One special opcode advances both address and line. With base 13, line_base -5,
                // line_range 14 and min_length 1, opcode 75 gives 62: the address grows by 62 / 14
                // = 4 and the line by -5 + 62 % 14 = 1.
                const unsigned adjusted = opcode - opcode_base;
                row.address += (adjusted / line_range) * min_length;
                row.line += line_base + static_cast<int>(adjusted % line_range);
                emit(false);
                continue;
            }
            switch (opcode) {
                case 0: {
                    const std::uint64_t size = in.uleb();
                    // The size counts the sub-opcode and its operands, so seeking here afterwards
                    // also passes over sub-opcodes that are not handled.
                    const std::size_t next = in.offset() + size;
                    if (size == 0) break;
                    const std::uint8_t sub = in.u8();
                    // At the end of a sequence the current address is the first one past its code,
                    // so it closes the last range without starting another.
                    if (sub == 1) emit(true);
                    else if (sub == 2) row.address = in.fixed(version >= 5 ? address_size : size - 1);
                    in.seek(next);
                    break;
                }
                case 1: emit(false); break;
                case 2: row.address += in.uleb() * min_length; break;
                case 3: row.line += in.sleb(); break;
                case 4: row.file = in.uleb(); break;
                // Advances the address as special opcode 255 would, but leaves the line alone and
                // emits no row: with base 13 and range 14, 242 / 14 = 17 steps.
                case 8: row.address += ((255 - opcode_base) / line_range) * min_length; break;
                // A plain 16-bit operand, the one advance that is not scaled by min_length.
                case 9: row.address += in.u16(); break;
                default:
                    // Covers opcodes that do not affect file, line or address, and unknown ones:
                    // their operands are read and dropped. The opcode is below opcode_base here,
                    // so the index is in range.
                    for (unsigned i = 0; i < opcode_lengths[opcode]; ++i) in.uleb();
                    break;
            }
        }
        // Later units are not decoded once every address has its line.
        if (std::all_of(found.begin(), found.end(), [](const auto& line) { return line.has_value(); })) break;
    }
    return found;
}

}  // namespace nk
