// The two built programs that the behaviour tests run; their paths come from the build.
#pragma once

namespace testsupport {

struct Program {
    const char* name;
    const char* path;
};

inline constexpr Program SPANCOST{"spancost", SPANCOST_PATH};
inline constexpr Program DIAMETER{"diameter", DIAMETER_PATH};
inline constexpr Program BOTH[] = {SPANCOST, DIAMETER};

} // namespace testsupport
