#include "runner/case/stack_trace.h"

#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "runner/case/elf_debug.h"

namespace nk {
namespace {

constexpr int kMaxFrames = 128;

struct Frame {
    std::uint64_t address = 0;  // in its file: the call site, load bias taken off
    std::string object;         // the file the code is in
    std::string mangled;        // the symbol's raw name, or empty
    std::string name;           // demangled, or "??"
    std::optional<SourceLine> line;
};

std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(mangled);
}

// Opened files stay mapped for the life of the process: a second failure
// with a trace reads them again at no cost.
ElfDebugInfo* debug_info(const std::string& path) {
    static std::mutex mutex;
    static auto* files = new std::map<std::string, std::unique_ptr<ElfDebugInfo>>;
    std::lock_guard lock(mutex);
    auto [it, added] = files->try_emplace(path);
    if (added) it->second = ElfDebugInfo::open(path);
    return it->second.get();
}

Frame resolve(std::uintptr_t runtime) {
    Frame frame;
    Dl_info info{};
    link_map* map = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(runtime), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        !map) {
        frame.name = "??";
        return frame;
    }
    frame.address = runtime - map->l_addr;
    // The main program's link map has no name.
    frame.object = map->l_name && *map->l_name ? map->l_name : "/proc/self/exe";
    if (ElfDebugInfo* file = debug_info(frame.object)) {
        if (auto function = file->function_at(frame.address)) frame.mangled = std::move(function->name);
    }
    if (frame.mangled.empty() && info.dli_sname) frame.mangled = info.dli_sname;
    frame.name = frame.mangled.empty() ? "??" : demangle(frame.mangled.c_str());
    return frame;
}

// A function and the parts the compiler split off it (".cold" and other
// clones) share the name before the first dot.
std::string_view without_clone_suffix(std::string_view mangled) { return mangled.substr(0, mangled.find('.')); }

bool is_run_loop(const Frame& frame) { return frame.name.starts_with("nk::run_one_case("); }

}  // namespace

std::string stack_trace(const void* const* machinery, std::size_t machinery_count) {
    void* addresses[kMaxFrames];
    const int count = ::backtrace(addresses, kMaxFrames);
    std::vector<Frame> frames;
    // A return address points past its call; one byte back is the call itself.
    for (int i = 0; i < count; ++i) frames.push_back(resolve(reinterpret_cast<std::uintptr_t>(addresses[i]) - 1));

    // Leave out the frames up to the outermost one of the machinery.
    std::vector<std::string> machinery_names;
    for (std::size_t m = 0; m < machinery_count; ++m) {
        const Frame function = resolve(reinterpret_cast<std::uintptr_t>(machinery[m]));
        if (!function.mangled.empty()) machinery_names.emplace_back(without_clone_suffix(function.mangled));
    }
    std::size_t first = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        for (const std::string& name : machinery_names) {
            if (!frames[i].mangled.empty() && without_clone_suffix(frames[i].mangled) == name) first = i + 1;
        }
    }
    std::size_t end = first;
    while (end < frames.size() && !is_run_loop(frames[end])) ++end;

    // Source lines, one pass over each file's line table.
    std::map<std::string, std::vector<std::size_t>> by_object;
    for (std::size_t i = first; i < end; ++i) {
        if (!frames[i].object.empty()) by_object[frames[i].object].push_back(i);
    }
    for (const auto& [object, indices] : by_object) {
        ElfDebugInfo* file = debug_info(object);
        if (!file) continue;
        std::vector<std::uint64_t> wanted;
        for (std::size_t i : indices) wanted.push_back(frames[i].address);
        const std::vector<std::optional<SourceLine>> lines = file->lines_at(wanted);
        for (std::size_t k = 0; k < indices.size(); ++k) frames[indices[k]].line = lines[k];
    }

    std::string text = "stack backtrace:\n";
    for (std::size_t i = first; i < end; ++i) {
        const std::string number = std::to_string(i - first);
        text += std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number + ": " + frames[i].name;
        if (frames[i].line) text += " at " + frames[i].line->file + ":" + std::to_string(frames[i].line->line);
        text += '\n';
    }
    return text;
}

}  // namespace nk
