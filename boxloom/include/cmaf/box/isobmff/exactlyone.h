#pragma once

#include <utility>
#include <variant>

namespace cmaf::box::isobmff {

// Exactly one of two alternative child boxes, held by value; a new holder
// holds a default A. Get of the other type raises std::bad_variant_access.
template <class A, class B>
class ExactlyOne {
public:
    ExactlyOne() = default;

    ExactlyOne& operator=(const A& box)
    {
        box_ = box;
        return *this;
    }

    ExactlyOne& operator=(A&& box)
    {
        box_ = std::move(box);
        return *this;
    }

    ExactlyOne& operator=(const B& box)
    {
        box_ = box;
        return *this;
    }

    ExactlyOne& operator=(B&& box)
    {
        box_ = std::move(box);
        return *this;
    }

    template <class T>
    bool Holds() const
    {
        return std::holds_alternative<T>(box_);
    }

    template <class T>
    T& Get()
    {
        return std::get<T>(box_);
    }

    template <class T>
    const T& Get() const
    {
        return std::get<T>(box_);
    }

private:
    std::variant<A, B> box_;
};

} // namespace cmaf::box::isobmff
