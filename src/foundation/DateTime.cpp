#include "foundation/DateTime.h"

void DateTime::LocalTimeStamp(std::string& out) {
    const time_t now = time(nullptr);
    struct tm local;
    char buffer[64];
    if (localtime_r(&now, &local) == nullptr ||
        strftime(buffer, sizeof(buffer), "%m/%d/%Y %H:%M:%S", &local) == 0) {
        out.clear();
        return;
    }
    out = buffer;
}
