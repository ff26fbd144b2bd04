/*
 * Embeds the regular and bold font files as static arrays; embeddedFont returns pointers into
 * them, which callers must not free.
 */
#include "platform/gui/FontData.h"

namespace {

alignas(4) const unsigned char kRegular[] = {
#include "LiberationSans-Regular.ttf.inc"
};

alignas(4) const unsigned char kBold[] = {
#include "LiberationSans-Bold.ttf.inc"
};

}  // namespace

namespace gui {

EmbeddedFont embeddedFont(bool bold) {
    return bold ? EmbeddedFont{kBold, sizeof(kBold)} : EmbeddedFont{kRegular, sizeof(kRegular)};
}

}  // namespace gui
