#pragma once

#include <cmaf/box/fields.h>

#include <concepts>
#include <variant>

namespace cmaf::box::fields {

// A field held as a two-way variant whose alternative follows the box's
// version: VersionForm<T>(field, v) is the field in form T, for use in Fields.
// Reading switches the variant to T. Sizing never looks at the value (each
// form has a fixed width); writing and printing a variant that holds the
// other form fail with std::bad_variant_access, since the version converts
// nothing.
template <class T, class V, class... Ts>
T& VersionForm(std::variant<Ts...>& field, V&)
{
    if constexpr (V::kReading) {
        if (!std::holds_alternative<T>(field)) {
            field.template emplace<T>();
        }
    }
    return std::get<T>(field);
}

template <class T, class V, class... Ts>
T VersionForm(const std::variant<Ts...>& field, V&)
{
    if constexpr (std::same_as<V, FieldSizer>) {
        return T{};
    } else {
        return std::get<T>(field);
    }
}

} // namespace cmaf::box::fields
