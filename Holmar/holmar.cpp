/*
 * Offers the serial driver to the platform's loader as a table of untyped entry points. Handles
 * cross this border as DWORD_PTR, and the wrappers cast them back before passing the call on. A
 * device value comes from `x_init` and serves `x_open`, `x_deinit` and the power calls; an open
 * value comes from `x_open` and serves the remaining wrappers. `holmar_register_library` enters
 * them under the names by which callers find them.
 */
#include "holmar.h"

#include "MDD/mdd.h"
#include "ce/library.h"

#include <mutex>

namespace {

// The signature is lost here, so a caller must cast the pointer back to the wrapper's exact type
// before calling it.
template <class Fn> FARPROC proc(Fn fn) {
    return reinterpret_cast<FARPROC>(fn);
}

// `key` is the address of a wide string carried as an integer; a null device comes back as 0.
DWORD_PTR x_init(DWORD_PTR key) {
    return reinterpret_cast<DWORD_PTR>(COM_Init(reinterpret_cast<const WCHAR *>(key)));
}
BOOL x_deinit(DWORD_PTR dev) {
    return COM_Deinit(reinterpret_cast<ser_dev *>(dev));
}
DWORD_PTR x_open(DWORD_PTR dev, DWORD access, DWORD share) {
    return reinterpret_cast<DWORD_PTR>(COM_Open(reinterpret_cast<ser_dev *>(dev), access, share));
}
BOOL x_close(DWORD_PTR open) {
    return COM_Close(reinterpret_cast<ser_open *>(open));
}
DWORD x_read(DWORD_PTR open, LPVOID buffer, DWORD count) {
    return COM_Read(reinterpret_cast<ser_open *>(open), buffer, count);
}
DWORD x_write(DWORD_PTR open, LPCVOID data, DWORD count) {
    return COM_Write(reinterpret_cast<ser_open *>(open), data, count);
}
DWORD x_seek(DWORD_PTR open, LONG amount, DWORD method) {
    return COM_Seek(reinterpret_cast<ser_open *>(open), amount, method);
}
BOOL x_io_control(DWORD_PTR open, DWORD code, BYTE *in, DWORD in_size, BYTE *out, DWORD out_size,
                  DWORD *returned) {
    return COM_IOControl(reinterpret_cast<ser_open *>(open), code, in, in_size, out, out_size,
                         returned);
}
void x_power_up(DWORD_PTR dev) {
    COM_PowerUp(reinterpret_cast<ser_dev *>(dev));
}
void x_power_down(DWORD_PTR dev) {
    COM_PowerDown(reinterpret_cast<ser_dev *>(dev));
}
// The third argument is not passed on.
BOOL x_wait_comm_event(DWORD_PTR open, DWORD *mask, void *) {
    return ser_wait_comm_event(reinterpret_cast<ser_open *>(open), mask);
}

} // namespace

void holmar_register_library() {
    static std::once_flag once;
    // Later calls do nothing, and a call made during the first one waits until the table is
    // filled.
    std::call_once(once, [] {
        const struct {
            const char *name;
            FARPROC fn;
        } exports[] = {
            {"COM_Init", proc(&x_init)},
            {"COM_Deinit", proc(&x_deinit)},
            {"COM_Open", proc(&x_open)},
            {"COM_Close", proc(&x_close)},
            {"COM_Read", proc(&x_read)},
            {"COM_Write", proc(&x_write)},
            {"COM_Seek", proc(&x_seek)},
            {"COM_IOControl", proc(&x_io_control)},
            {"COM_PowerUp", proc(&x_power_up)},
            {"COM_PowerDown", proc(&x_power_down)},
            {"WaitCommEvent", proc(&x_wait_comm_event)},
        };
        for (const auto &e : exports)
            ce::register_library_entry(u"Holmar.dll", e.name, 0, e.fn);
    });
}

#ifdef HOLMAR_MODULE
// The library's one exported symbol: the platform's loader calls it once it has opened the
// library, and the driver's entries take their place in the process's table of libraries.
extern "C" __attribute__((visibility("default"))) void tessel_library_register() {
    holmar_register_library();
}
#endif
