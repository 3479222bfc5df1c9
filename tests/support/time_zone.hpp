#pragma once
// Sets the time zone a test needs and puts the previous one back afterwards, so that local
// times in rows and records are the same on every machine.
#include <cstdlib>
#include <ctime>
#include <string>

namespace test_support {

class zone_guard {
public:
    explicit zone_guard(const char* tz) {
        if (const char* old = std::getenv("TZ")) previous_ = old, had_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~zone_guard() {
        if (had_) setenv("TZ", previous_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    zone_guard(const zone_guard&) = delete;
    zone_guard& operator=(const zone_guard&) = delete;

private:
    std::string previous_;
    bool had_ = false;
};

}  // namespace test_support
