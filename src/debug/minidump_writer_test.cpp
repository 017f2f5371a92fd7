/*
 * Writes dumps of the running test process into a temporary folder and reads them back as bytes,
 * following the file's own offsets from the header to the directory and on to each stream. The
 * first test parks a second thread with a heap pointer on its stack and passes made-up exception
 * facts with real registers, then checks that the streams agree with each other and with the
 * process. The second covers a request with no exception and a descriptor that can't be written.
 * The parked thread must be holding its pointer before the dump starts and is released only after
 * it.
 */
#include "debug/minidump_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "debug/minidump_format.h"
#include "platform/crash/loaded_modules.h"
#include "platform/crash/registers.h"
#include "support/temp_dir.h"

namespace Zelvarn::Debug {
namespace {

namespace md = Minidump;

// Copies a T out of the file at a byte offset. The copy is needed because a record may start at
// any alignment within the string.
template <typename T>
T At(const std::string& file, uint32_t rva) {
    T value;
    EXPECT_LE(rva + sizeof value, file.size());
    std::memcpy(&value, file.data() + rva, sizeof value);
    return value;
}

// The dump's streams by type.
std::map<uint32_t, md::LocationDescriptor> Streams(const std::string& file) {
    auto header = At<md::Header>(file, 0);
    std::map<uint32_t, md::LocationDescriptor> streams;
    for (uint32_t i = 0; i < header.numberOfStreams; ++i) {
        // A directory entry takes 12 bytes, a type and then a location of size and rva, so entry 2
        // starts 24 bytes into the directory.
        auto entry = At<md::Directory>(file, header.streamDirectoryRva + i * 12);
        streams[entry.streamType] = entry.location;
    }
    return streams;
}

// Walks a memory list, a 32-bit count followed by 16-byte descriptors, to the range that holds the
// address; a range's end is exclusive. When bytes is given, it receives up to 16 bytes from that
// address on: the distance from the range's start is added to the range's rva.
bool Covers(const std::string& file, const md::LocationDescriptor& list, uintptr_t address,
            std::string* bytes = nullptr) {
    uint32_t count = At<uint32_t>(file, list.rva);
    for (uint32_t i = 0; i < count; ++i) {
        auto range = At<md::MemoryDescriptor>(file, list.rva + 4 + i * 16);
        if (address >= range.startOfMemoryRange &&
            address < range.startOfMemoryRange + range.memory.dataSize) {
            if (bytes) {
                *bytes = file.substr(range.memory.rva + (address - range.startOfMemoryRange), 16);
            }
            return true;
        }
    }
    return false;
}

std::atomic<bool> g_release{false};

// Parks until g_release is set. The test also uses this function's address to find the program
// among the loaded modules.
__attribute__((noinline)) void Parked(std::atomic<uint32_t>* id, char* const* heap) {
    // Keeps the pointer on this stack, where the dump finds it.
    char* volatile held = *heap;
    // Stored only after the pointer is on the stack, so a nonzero id tells the test that the dump
    // can find it.
    id->store(static_cast<uint32_t>(::syscall(SYS_gettid)));
    while (!g_release.load()) ::usleep(1000);
    held[0] = held[0];
}

TEST(WriteMinidumpFile, AStandardDumpOfThisProcess) {
    auto heap = std::make_unique<char[]>(64);
    // Exactly the 16 bytes that Covers copies out, without a NUL, so the later comparison takes in
    // the whole pattern.
    std::memcpy(heap.get(), "indirect-pattern", 16);
    char* heapPointer = heap.get();
    // 0 is no thread's id, so it stands for "not parked yet" in the wait below.
    std::atomic<uint32_t> parkedId{0};
    g_release = false;
    std::thread parked(Parked, &parkedId, &heapPointer);
    while (parkedId.load() == 0) ::usleep(100);

    platform::crash::Registers registers;
    platform::crash::ReadCurrentRegisters(&registers);
    ExceptionRecord record;
    // The exception stream is expected to carry the signal number 11 as its code and not this
    // value; as the two differ, a mix-up would show.
    record.code = 0xC0000005;
    ExceptionPointers pointers;
    pointers.record = &record;
    pointers.context = &registers;
    pointers.signal = 11;
    pointers.signalCode = 1;
    pointers.faultAddress = 0x10;
    auto self = static_cast<uint32_t>(::syscall(SYS_gettid));
    // The null entry must leave a gap: the third text keeps type 0x1002 and does not move up to
    // 0x1001.
    const char* const streams[] = {"Bootstrapper:  (build 2421)", nullptr, "second"};
    MinidumpRequest request;
    request.exception = &pointers;
    request.crashedThreadId = self;
    request.userStreams = streams;

    zvtest::TempDir dir;
    int fd = ::open((dir / "dump.dmp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    bool written = WriteMinidumpFile(fd, request);
    ::close(fd);
    // The thread is released and joined before the result is asserted, because a failed ASSERT
    // returns at once and destroying a joinable std::thread terminates the process.
    g_release = true;
    parked.join();
    ASSERT_TRUE(written);

    std::string file = zvtest::ReadFile(dir / "dump.dmp");
    auto header = At<md::Header>(file, 0);
    EXPECT_EQ(uint32_t{header.signature}, md::kSignature);
    EXPECT_EQ(uint32_t{header.version} & 0xFFFF, md::kVersion);
    EXPECT_EQ(uint64_t{header.flags}, md::kWithIndirectlyReferencedMemory);
    auto s = Streams(file);
    for (uint32_t type : {3u, 4u, 5u, 6u, 7u, 15u, 0x47670009u, 0x1000u, 0x1002u}) {
        EXPECT_TRUE(s.count(type)) << std::hex << type;
    }
    EXPECT_FALSE(s.count(0x1001));
    // The nine types checked above and nothing more, so the null text adds no entry either.
    EXPECT_EQ(uint32_t{header.numberOfStreams}, 9u);

    auto system = At<md::SystemInfo>(file, s[7].rva);
    EXPECT_EQ(uint16_t{system.processorArchitecture}, md::kArchitectureAmd64);
    EXPECT_EQ(uint32_t{system.platformId}, md::kPlatformLinux);
    EXPECT_GT(int{system.numberOfProcessors}, 0);
    EXPECT_EQ(uint32_t{At<md::MiscInfo>(file, s[15].rva).processId},
              static_cast<uint32_t>(::getpid()));

    // Threads: this one from the exception's registers, the parked one as it answered.
    uint32_t threads = At<uint32_t>(file, s[3].rva);
    std::map<uint32_t, md::Thread> byId;
    for (uint32_t i = 0; i < threads; ++i) {
        // Thread records of 48 bytes follow the count, so the second one starts 4 + 48 = 52 bytes
        // into the list.
        auto thread = At<md::Thread>(file, s[3].rva + 4 + i * 48);
        byId[thread.threadId] = thread;
    }
    ASSERT_TRUE(byId.count(self));
    ASSERT_TRUE(byId.count(parkedId.load()));
    // The records are packed: their fields are copied out before they are compared.
    auto context = At<md::ContextAmd64>(file, byId[self].threadContext.rva);
    EXPECT_EQ(uint64_t{context.rip}, registers.rip);
    EXPECT_EQ(uint64_t{context.rsp}, registers.rsp);
    EXPECT_EQ(uint32_t{context.contextFlags} & md::kContextAmd64, md::kContextAmd64);
    for (auto& [id, thread] : byId) {
        auto c = At<md::ContextAmd64>(file, thread.threadContext.rva);
        uint64_t rsp = c.rsp;
        uint64_t start = thread.stack.startOfMemoryRange;
        // Holds for each thread in the dump, not just the two known ones: the byte at its stack
        // pointer is in the memory list.
        EXPECT_TRUE(Covers(file, s[5], rsp)) << id;
        EXPECT_LE(start, rsp);
    }
    std::string bytes;
    // The block is on the heap, so it is expected in the list only because a captured stack holds
    // a pointer to it.
    ASSERT_TRUE(Covers(file, s[5], reinterpret_cast<uintptr_t>(heapPointer), &bytes));
    EXPECT_EQ(bytes, "indirect-pattern");

    auto exception = At<md::ExceptionStream>(file, s[6].rva);
    EXPECT_EQ(uint32_t{exception.threadId}, self);
    EXPECT_EQ(uint32_t{exception.exceptionRecord.exceptionCode}, 11u);
    EXPECT_EQ(uint64_t{exception.exceptionRecord.exceptionAddress}, 0x10u);
    // The exception refers to the crashed thread's own context record; a second copy would have
    // another rva.
    EXPECT_EQ(uint32_t{exception.threadContext.rva}, uint32_t{byId[self].threadContext.rva});

    // Modules: the program with its ELF build id.
    platform::crash::LoadedModule program;
    ASSERT_TRUE(platform::crash::FindLoadedModule(reinterpret_cast<uintptr_t>(&Parked), &program));
    uint32_t modules = At<uint32_t>(file, s[4].rva);
    bool found = false;
    for (uint32_t i = 0; i < modules; ++i) {
        auto module = At<md::Module>(file, s[4].rva + 4 + i * 108);
        if (uint64_t{module.baseOfImage} != program.base) continue;
        found = true;
        EXPECT_EQ(uint64_t{module.sizeOfImage}, program.size);
        uint32_t nameBytes = At<uint32_t>(file, module.moduleNameRva);
        std::string name;
        // The length counts bytes of UTF-16, so a name of 5 characters has length 10 and gives 5
        // units. Cutting each unit to a char suffices for an ASCII path.
        for (uint32_t c = 0; c < nameBytes / 2; ++c) {
            name += static_cast<char>(At<uint16_t>(file, module.moduleNameRva + 4 + c * 2));
        }
        EXPECT_EQ(name, program.path);
        EXPECT_EQ(At<uint32_t>(file, module.cvRecord.rva), md::kCodeViewElfBuildId);
        // The record is a 4-byte signature and then the raw build id, so a 20-byte id gives 24.
        EXPECT_EQ(size_t{module.cvRecord.dataSize}, 4 + program.buildIdSize);
        EXPECT_EQ(file.substr(module.cvRecord.rva + 4, program.buildIdSize),
                  std::string(reinterpret_cast<const char*>(program.buildId), program.buildIdSize));
    }
    EXPECT_TRUE(found);

    std::string maps = file.substr(s[0x47670009].rva, s[0x47670009].dataSize);
    EXPECT_NE(maps.find(program.path), std::string::npos);
    // The explicit lengths take in the closing NUL: 27 + 1 here and 6 + 1 for the second text.
    EXPECT_EQ(file.substr(s[0x1000].rva, s[0x1000].dataSize),
              std::string("Bootstrapper:  (build 2421)", 28));
    EXPECT_EQ(file.substr(s[0x1002].rva, s[0x1002].dataSize), std::string("second", 7));
}

TEST(WriteMinidumpFile, WithoutAnExceptionEveryThreadButTheWriter) {
    zvtest::TempDir dir;
    int fd = ::open((dir / "dump.dmp").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    MinidumpRequest request;
    ASSERT_TRUE(WriteMinidumpFile(fd, request));
    ::close(fd);
    std::string file = zvtest::ReadFile(dir / "dump.dmp");
    auto s = Streams(file);
    EXPECT_FALSE(s.count(6));
    // The nine streams of the full request less the exception and the two texts.
    EXPECT_EQ(uint32_t{At<md::Header>(file, 0).numberOfStreams}, 6u);

    // Open for reading only, so writes to it fail and the result must be false.
    int unwritable = ::open((dir / "dump.dmp").c_str(), O_RDONLY);
    EXPECT_FALSE(WriteMinidumpFile(unwritable, request));
    ::close(unwritable);
}

}  // namespace
}  // namespace Zelvarn::Debug
