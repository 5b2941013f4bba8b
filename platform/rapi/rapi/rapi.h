// RAPI extension functions: a desktop program calls an export of a library on the handheld with
// an input block and gets an output block back, or talks to the export through a stream.
//
// An export's form: (input size, input block, out output size, out output block, stream). The
// input block is the export's to free (LocalFree); an output block is allocated with LocalAlloc
// for the caller to free. The export answers a Win32 error number (0 done).
#pragma once

#include "ce/types.h"
#include "com/hresult.h"

#include <string>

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

// The desktop's side: calls an export of a library on the handheld. Without `stream` (block
// form) the input goes over, the export runs, and its result comes back with its output block
// (LocalAlloc'd, for the caller to free). With `stream` the call returns at once with the
// stream to the running export; rapi_stream_end then waits for the export's result and output.
// Failures of the connection itself answer the error as a failure HRESULT.
HRESULT CeRapiInvoke(LPCWSTR library, LPCWSTR function, DWORD in_size, BYTE *in, DWORD *out_size,
                     BYTE **out, IRAPIStream **stream, DWORD reserved);

namespace rapi {

// The device the desktop's calls go to: its folder and the device's RAPI server program, which
// each call starts with one end of a socket pair as its descriptor 3.
void set_device(const std::string &device_folder, const std::string &server_program);

// Stream form: ends the desktop's writes, waits until the export has returned and gives its
// result and output block, then releases the stream. A connection that broke first answers
// ERROR_BROKEN_PIPE.
DWORD stream_end(IRAPIStream *stream, DWORD *out_size = nullptr, BYTE **out = nullptr);

// The device's side, in the server program: serves the one call that comes over `fd` (loads the
// library by name and calls the export in the extension form), sends the result and returns it.
// Nothing of a call that cannot be read is run (ERROR_INVALID_DATA, with a log line).
DWORD serve(int fd);

} // namespace rapi
