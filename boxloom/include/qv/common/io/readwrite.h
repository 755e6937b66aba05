#pragma once

namespace qv::common::io {

class InputStream;
class OutputStream;

// Something that reads itself from an InputStream.
template <class T>
class Readable {
public:
    virtual InputStream& Read(InputStream& stream) = 0;

protected:
    ~Readable() = default;
};

// Something that writes itself to an OutputStream.
template <class T>
class Writable {
public:
    virtual OutputStream& Write(OutputStream& stream) const = 0;

protected:
    ~Writable() = default;
};

} // namespace qv::common::io
