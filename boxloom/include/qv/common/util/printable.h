#pragma once

namespace qv::common::util {

class Logger;

// Something that prints itself into a Logger.
template <class T>
class Printable {
public:
    virtual Logger& Print(Logger& logger) const = 0;

protected:
    ~Printable() = default;
};

} // namespace qv::common::util
