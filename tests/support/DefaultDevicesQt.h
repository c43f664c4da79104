#pragma once

#include "tests/support/DefaultDevices.h"

#include <QString>

namespace cd::test {

// WithDefaultDevices for the texts the windows show.
inline QString WithDefaultDevices(const QString& text) {
    return QString::fromStdString(WithDefaultDevices(text.toStdString()));
}

} // namespace cd::test
