// What an ELF file on disk says about addresses in it: the function that
// holds an address (from the symbol table, which also names functions of
// internal linkage) and its source file and line (from the DWARF line
// table, when the build has one). Used for stack traces only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nk {

struct SourceLine {
    std::string file;
    unsigned line = 0;
};

class ElfDebugInfo {
public:
    // Maps the file read-only; nothing when it cannot be read or is not a
    // 64-bit little-endian ELF file.
    static std::unique_ptr<ElfDebugInfo> open(const std::string& path);
    ~ElfDebugInfo();
    ElfDebugInfo(const ElfDebugInfo&) = delete;
    ElfDebugInfo& operator=(const ElfDebugInfo&) = delete;

    // The function whose code holds `address`, an address as the file gives
    // it (the load bias already taken off): its raw (mangled) name and the
    // address it starts at.
    struct Function {
        std::string name;
        std::uint64_t start = 0;
    };
    std::optional<Function> function_at(std::uint64_t address) const;

    // The source line of each address, in one pass over the line table;
    // nothing for an address the table does not cover.
    std::vector<std::optional<SourceLine>> lines_at(std::span<const std::uint64_t> addresses) const;

private:
    struct Section {
        const unsigned char* data = nullptr;
        std::size_t size = 0;
    };

    ElfDebugInfo(const unsigned char* image, std::size_t size) : image_(image), size_(size) {}
    Section section(const char* name) const;
    Section section_at(std::size_t index) const;

    const unsigned char* image_;
    std::size_t size_;
};

}  // namespace nk
