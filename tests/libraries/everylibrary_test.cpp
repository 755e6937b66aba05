// Every shared library the project builds loads with all its symbols bound
// at once, as a host that loads it eagerly does: a symbol another library
// only happens to export at some optimisation level fails here, not at the
// first call that needs it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

struct Library {
    std::string name;
    std::string path;
};

// EVERY_LIBRARY lists name=path pairs separated by ','.
std::vector<Library> BuiltLibraries()
{
    std::vector<Library> libraries;
    std::string_view list = EVERY_LIBRARY;
    while (!list.empty()) {
        const auto end = list.find(',');
        const std::string_view entry = list.substr(0, end);
        const auto equals = entry.find('=');
        libraries.push_back({std::string(entry.substr(0, equals)), std::string(entry.substr(equals + 1))});
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    }
    return libraries;
}

class EveryLibrary : public testing::TestWithParam<Library> {};

TEST_P(EveryLibrary, LoadsWithEverySymbolBound)
{
    void* module = dlopen(GetParam().path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(module, nullptr) << dlerror();
}

INSTANTIATE_TEST_SUITE_P(Built, EveryLibrary, testing::ValuesIn(BuiltLibraries()),
                         [](const testing::TestParamInfo<Library>& info) { return info.param.name; });

} // namespace
