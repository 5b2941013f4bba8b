// RAPI extension functions: a desktop program calls an export of a library on the handheld with
// an input block and gets an output block back, or talks to the export through a stream.
//
// An export's form: (input size, input block, out output size, out output block, stream). The
// input block is the export's to free (LocalFree); an output block is allocated with LocalAlloc
// for the caller to free. The export answers a Win32 error number (0 done).
#pragma once

#include "ce/types.h"

using HRESULT = LONG;

enum RAPISTREAMFLAG { STREAM_TIMEOUT_READ = 0 };

// The stream between an export and the desktop. A read waits for the desktop's bytes up to the
// read time-out (on the platform clock) and may return fewer than asked; a failed or timed-out
// read answers a failure HRESULT with *read 0.
struct IRAPIStream {
    virtual HRESULT Read(void *buffer, ULONG bytes, ULONG *read) = 0;
    virtual HRESULT Write(const void *data, ULONG bytes, ULONG *written) = 0;
    virtual HRESULT SetRapiStat(RAPISTREAMFLAG flag, DWORD value) = 0;
    virtual HRESULT GetRapiStat(RAPISTREAMFLAG flag, DWORD *value) = 0;
    // The export gives the stream back when it is done with it.
    virtual ULONG Release() = 0;

protected:
    ~IRAPIStream() = default;
};

using PFNRAPIEXTENSION = DWORD (*)(DWORD in_size, BYTE *in, DWORD *out_size, BYTE **out,
                                   IRAPIStream *stream);

inline constexpr HRESULT S_OK = 0;
inline bool FAILED(HRESULT hr) {
    return hr < 0;
}
