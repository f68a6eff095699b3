// libKelvoLink.so as the program sees it: loaded by dlopen, bound by name, and exporting
// the six entry points, the three queries of tools, the open of a network line by its URL, the
// bus scan's five, and nothing else of its own.
#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KelvoLink.h"

namespace {

// The set of names the library must export: the six names a caller binds by dlsym, the query and
// line functions beside them, and no other. The set is used both to bind and to compare against
// nm's output.
const std::set<std::string> kEntryPoints = {"fnCOM_Open", "fnCOM_Close",  "fnSetTimeOut",
                                            "fnSetWnd",   "fnFunction03", "fnFunction06",
                                            "fnLastOutcome", "fnLastOpen", "fnPortDevice",
                                            "fnURL_Open", "fnProbe03",    "fnLastException", "fnLastStray",
                                            "fnSetLine",  "fnLineInfo"};

// Runs a shell command and returns all of its standard output. If popen fails the test fails and
// the output is empty. A nonzero exit status is also reported, and the output read so far is still
// returned.
std::string RunCommand(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    // fread returns 0 at end of file, which ends the loop; partial blocks are appended as they
    // arrive.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

class LinkLibrary : public testing::Test {
protected:
    // RTLD_NOW makes any unresolved symbol fail the dlopen itself, not a later call. RTLD_LOCAL
    // keeps the library's names out of the global scope, so lookups go through this handle only.
    void SetUp() override
    {
        handle = dlopen(KELVO_LINK_SO, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override
    {
        // SetUp may have failed and left the handle null, so it is checked before dlclose.
        if (handle != nullptr) {
            dlclose(handle);
        }
    }
    // Casts whatever dlsym finds to the function type Fn. A missing name gives a null pointer, and
    // the caller must check for it.
    template <typename Fn>
    Fn Bind(const char* name)
    {
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
    void* handle = nullptr;
};

TEST_F(LinkLibrary, EveryEntryPointBindsByItsPlainName)
{
    for (const std::string& name : kEntryPoints) {
        EXPECT_NE(dlsym(handle, name.c_str()), nullptr) << name;
    }
}

TEST_F(LinkLibrary, InternalNamesAreNotReachable)
{
    // These are the Itanium-mangled names of kelvo::link::State and kelvo::link::ModbusCrc. C++
    // internals must not be visible in the dynamic table.
    EXPECT_EQ(dlsym(handle, "_ZN5kelvo4link5StateEv"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN5kelvo4link9ModbusCrcESt4spanIKhLm18446744073709551615EE"), nullptr);
}

TEST_F(LinkLibrary, BehavesWithoutAPort)
{
    const auto setWnd = Bind<KelvoSetWndFn>("fnSetWnd");
    const auto close = Bind<KelvoCOM_CloseFn>("fnCOM_Close");
    const auto setTimeOut = Bind<KelvoSetTimeOutFn>("fnSetTimeOut");
    const auto read = Bind<KelvoFunction03Fn>("fnFunction03");
    const auto write = Bind<KelvoFunction06Fn>("fnFunction06");
    // All five functions must bind before any is called; a null pointer would crash the test
    // instead of failing it.
    ASSERT_TRUE(setWnd && close && setTimeOut && read && write);
    EXPECT_EQ(setWnd(nullptr), 0);
    EXPECT_EQ(close(), 0);
    // With no port open, each call returns 0 and does nothing. Even a rejected owner and a
    // negative delay give 0 here.
    EXPECT_EQ(setTimeOut(-1, 20), 0);
    std::uint16_t value = 7;
    EXPECT_EQ(read(1, 256, &value), 0);
    // The read found no port, so it must not write to the output value; 7 is the value set before
    // the call.
    EXPECT_EQ(value, 7);
    EXPECT_EQ(write(1, 302, 1), 0);
}

TEST(LinkLibraryFile, DynamicSymbolsAreExactlyTheSixEntryPoints)
{
    // nm -D --defined-only prints one line per defined dynamic symbol as address, type letter and
    // name.
    std::istringstream lines(RunCommand(std::string(KELVO_NM) + " -D --defined-only " + KELVO_LINK_SO));
    std::set<std::string> defined;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        fields >> address >> type >> name;
        // A line with fewer than three fields leaves name empty, so it is skipped and not counted
        // as a symbol.
        if (name.empty()) {
            continue;
        }
        // Sanitizer builds add their runtime's hooks (all starting with "__"); nothing of the
        // library's own.
        if (name.rfind("__", 0) == 0) {
            continue;
        }
        defined.insert(name);
        // T means a global symbol in the text section. Data or weak symbols would show another
        // letter and fail here.
        EXPECT_EQ(type, "T") << name << " should be a plain exported function";
    }
    EXPECT_EQ(defined, kEntryPoints);
}

TEST(LinkLibraryFile, NeedsOnlyTheStandardLibraries)
{
    // readelf -d prints each dependency as a line with "(NEEDED)" and the soname in square
    // brackets.
    std::istringstream lines(RunCommand(std::string(KELVO_READELF) + " -d " + KELVO_LINK_SO));
    const std::string needed = "(NEEDED)";
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (line.find(needed) == std::string::npos) {
            continue;
        }
        const auto open = line.find('[');
        const auto close = line.find(']');
        ASSERT_NE(open, std::string::npos);
        // Takes the text between the brackets, e.g. "libc.so.6" out of "Shared library:
        // [libc.so.6]".
        const std::string library = line.substr(open + 1, close - open - 1);
        ++count;
        // rfind(prefix, 0) == 0 tests for a prefix, so any version suffix of an allowed soname
        // passes. The sanitizer runtimes are allowed so that sanitizer builds pass too.
        const bool allowed = library.rfind("libstdc++.so", 0) == 0 || library.rfind("libc.so", 0) == 0 ||
                             library.rfind("libm.so", 0) == 0 || library.rfind("libgcc_s.so", 0) == 0 ||
                             library.rfind("ld-linux", 0) == 0 || library.rfind("libasan.so", 0) == 0 ||
                             library.rfind("libubsan.so", 0) == 0 || library.rfind("libtsan.so", 0) == 0;
        EXPECT_TRUE(allowed) << library;
    }
    // Requires at least one NEEDED line, so output that could not be parsed does not pass with
    // nothing checked.
    EXPECT_GT(count, 0);
}

} // namespace
