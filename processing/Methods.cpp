/*
 * Looks up methods and their names in the Methods table, scanning its rows in order.
 */
#include "Methods.h"

namespace processing {

std::vector<Method> MethodsOf(MethodKind kind)
{
    std::vector<Method> methods;
    for (const MethodRow& row : Methods)
        if (row.kind == kind)
            methods.push_back(row.method);
    return methods;
}

QString MethodName(Method method)
{
    const std::string_view name = RowOf(method).name;
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

std::optional<Method> MethodOfName(MethodKind kind, const QString& name)
{
    // The kind must match too: "photo" names UpscalePhoto in one kind and DenoisePhoto in the
    // other. Case counts.
    for (const MethodRow& row : Methods)
        if (row.kind == kind && name == QLatin1String(row.name.data(), qsizetype(row.name.size())))
            return row.method;
    return std::nullopt;
}

} // namespace processing
