// The shell's bundle when it is given no --bundle. The path is the only thing in the shell
// that depends on where the source tree lies, so it is compiled into this file alone: every
// other object is the same in every clone, and ccache shares it between them.
namespace platform::desktop {

#ifndef ORVANE_DEFAULT_BUNDLE
#define ORVANE_DEFAULT_BUNDLE "examples/demo"
#endif

extern const char* const kDefaultBundle = ORVANE_DEFAULT_BUNDLE;

}  // namespace platform::desktop
