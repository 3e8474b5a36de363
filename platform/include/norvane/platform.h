/*
 * The unit's operating-system services as the library, the installer hook and the
 * technician's program call them: types, constants and functions by their platform names.
 *
 * These declarations are this project's own. Each function is implemented by the platform
 * layer (libnorvane-platform) over the virtual terminal; arguments, flags and results follow
 * the platform's conventions so that code written against them reads as it would on the unit.
 */
#ifndef NORVANE_PLATFORM_H
#define NORVANE_PLATFORM_H

/* A Windows build takes the system's declarations from windows.h (NV_WIN32_HEADERS), except the
 * unit's link (NORVANE_UNIT_LINK): a PE module that takes every system call from the unit's
 * system library, coredll.dll, compiled against the unit's declarations below. */
#if defined(_WIN32) && !defined(NORVANE_UNIT_LINK)
#define NV_WIN32_HEADERS 1
#endif

#if defined(NV_WIN32_HEADERS)
/* ---- The Windows build ------------------------------------------------------------------
 * Built with the Windows toolchain, the library, the installer hook and their clients take the
 * system's own declarations from windows.h (wide texts: UNICODE is set, so TEXT("...") is a
 * wchar_t text). For the library and the hook themselves (NORVANE_UNIT_CALLS), this part adds
 * what the unit's OS has and desktop Windows lacks; the Windows build's compatibility unit
 * (library/compat_win32.cpp) takes each from the unit's system library at run time where that
 * library is loaded, and otherwise fails it with ERROR_CALL_NOT_IMPLEMENTED. */
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#if defined(NORVANE_UNIT_CALLS)
#ifdef __cplusplus
extern "C" {
#endif

/* The unit's power manager states and flags. */
#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_OFF 0x00020000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_STATE_RESET 0x00800000u
#define POWER_FORCE 0x00001000u

/* The unit's orientation code for 270 degrees; desktop Windows numbers it 3 (DMDO_270). */
#define NV_UNIT_DMDO_270 4u

BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize, LPVOID lpOutBuf,
                     DWORD nOutBufSize, LPDWORD lpBytesReturned);
BOOL SetKMode(BOOL fMode);
BOOL NvReadKernelMemory(DWORD dwAddress, LPVOID lpBuffer, DWORD nSize);
void NKDbgPrintfW(LPCWSTR lpszFmt, ...);
FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName);
/* The unit's SetSystemPowerState(state name, state flags, options): desktop Windows has a call
 * of that name with other arguments (suspend, force), so the unit's is reached under its own
 * name here. */
DWORD NvSetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options);
#define SetSystemPowerState NvSetSystemPowerState

/* The entry routine: the toolchain's start-up code calls DllMain, which passes every
 * notification on to the module's own routine. */
typedef BOOL (*NV_DLL_ENTRY)(HINSTANCE hinstDLL, DWORD dwReason, LPVOID lpvReserved);
#ifdef __cplusplus
#define NV_DLL_ENTRY_POINT(fn)                                                              \
    extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD dwReason, LPVOID lpvReserved) { \
        return fn(hinstDLL, dwReason, lpvReserved);                                         \
    }
#endif

#ifdef __cplusplus
}
#endif
#endif /* NORVANE_UNIT_CALLS */

#else /* the unit's build and the virtual terminal */

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* The unit's link: each call is imported from coredll.dll through its import library. */
#define NV_PLATFORM_API
#elif defined(__GNUC__)
#define NV_PLATFORM_API __attribute__((visibility("default")))
#else
#define NV_PLATFORM_API
#endif

/* ---- Base types ---------------------------------------------------------------------- */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef uint64_t ULONGLONG;
#ifdef __cplusplus
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
/* A wide text literal of the unit's width (16-bit units), of type WCHAR[], in C and in C++:
   TEXT("norvane.dll"). */
#define TEXT(quote) NV_TEXT_(quote)
#define NV_TEXT_(quote) u##quote
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef const BYTE* LPCBYTE;
typedef DWORD* LPDWORD;
typedef void* HANDLE;
typedef struct NvKey_* HKEY;
typedef HKEY* PHKEY;
typedef struct NvModule_* HMODULE;
typedef HMODULE HINSTANCE;
typedef struct NvWindow_* HWND;
typedef DWORD REGSAM;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t (*FARPROC)(void);
typedef struct NvSecurityAttributes_ SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;
typedef struct NvOverlapped_ OVERLAPPED, *LPOVERLAPPED;
typedef struct NvFileTime_ { DWORD dwLowDateTime; DWORD dwHighDateTime; } FILETIME, *PFILETIME;

#define TRUE 1
#define FALSE 0

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

/* ---- Last-error values ----------------------------------------------------------------- */
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_NOT_READY 21L
#define ERROR_GEN_FAILURE 31L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_DEV_NOT_EXIST 55L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_KEY_DELETED 1018L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_FILE_CORRUPT 1392L

/* ---- Handles and device I/O ------------------------------------------------------------ */
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3

NV_PLATFORM_API HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                   LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                   HANDLE hTemplateFile);
NV_PLATFORM_API BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                     DWORD nInBufferSize, LPVOID lpOutBuffer,
                                     DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                     LPOVERLAPPED lpOverlapped);
NV_PLATFORM_API BOOL CloseHandle(HANDLE hObject);

/* ---- Registry -------------------------------------------------------------------------- */
#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

NV_PLATFORM_API LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                     DWORD dwOptions, REGSAM samDesired,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                                     LPDWORD lpdwDisposition);
NV_PLATFORM_API LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                   PHKEY phkResult);
NV_PLATFORM_API LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
NV_PLATFORM_API LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                    const BYTE* lpData, DWORD cbData);
NV_PLATFORM_API LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcName,
                                   LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcClass,
                                   PFILETIME lpftLastWriteTime);
NV_PLATFORM_API LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                                   LPDWORD lpcValueName, LPDWORD lpReserved, LPDWORD lpType,
                                   LPBYTE lpData, LPDWORD lpcbData);
NV_PLATFORM_API LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);
NV_PLATFORM_API LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);
NV_PLATFORM_API LONG RegCloseKey(HKEY hKey);
NV_PLATFORM_API LONG RegFlushKey(HKEY hKey);

/* ---- Named events ---------------------------------------------------------------------- */
#define EVENT_ALL_ACCESS 0x1F0003u
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define INFINITE 0xFFFFFFFFu

/* A named event is shared by every process that uses the unit; CreateEventW of an existing
 * name opens it and leaves ERROR_ALREADY_EXISTS as the last-error value. */
NV_PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                    BOOL bInitialState, LPCWSTR lpName);
NV_PLATFORM_API HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
NV_PLATFORM_API BOOL SetEvent(HANDLE hEvent);
NV_PLATFORM_API BOOL ResetEvent(HANDLE hEvent);
NV_PLATFORM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

/* ---- Power ------------------------------------------------------------------------------ */
#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_OFF 0x00020000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_STATE_RESET 0x00800000u
#define POWER_FORCE 0x00001000u

/* Asks the power manager for a system power state; ERROR_SUCCESS (0) or an error code. */
NV_PLATFORM_API DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags,
                                          DWORD Options);

/* ---- Windows and display ---------------------------------------------------------------- */
#define WM_SETTINGCHANGE 0x001Au
#define ERROR_INVALID_WINDOW_HANDLE 1400L

NV_PLATFORM_API HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
NV_PLATFORM_API BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
NV_PLATFORM_API LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

#define DM_DISPLAYORIENTATION 0x00800000u
#define DMDO_0 0u
#define DMDO_90 1u
#define DMDO_180 2u
#define DMDO_270 4u
#define CDS_TEST 0x00000002u
#define CDS_RESET 0x40000000u
#define DISP_CHANGE_SUCCESSFUL 0
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_FAILED (-1)
#define DISP_CHANGE_BADMODE (-2)
#define DISP_CHANGE_BADFLAGS (-4)
#define DISP_CHANGE_BADPARAM (-5)

/* The display-mode record: 192 bytes, the orientation in its last field. */
typedef struct NvDevModeW {
    WCHAR dmDeviceName[32];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    int16_t dmOrientation;
    int16_t dmPaperSize;
    int16_t dmPaperLength;
    int16_t dmPaperWidth;
    int16_t dmScale;
    int16_t dmCopies;
    int16_t dmDefaultSource;
    int16_t dmPrintQuality;
    int16_t dmColor;
    int16_t dmDuplex;
    int16_t dmYResolution;
    int16_t dmTTOption;
    int16_t dmCollate;
    WCHAR dmFormName[32];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    DWORD dmDisplayFlags;
    DWORD dmDisplayFrequency;
    DWORD dmDisplayOrientation;
} DEVMODEW, *LPDEVMODEW;

NV_PLATFORM_API LONG ChangeDisplaySettingsEx(LPCWSTR lpszDeviceName, LPDEVMODEW lpDevMode, HWND hwnd,
                                             DWORD dwflags, LPVOID lParam);

/* ---- Kernel ---------------------------------------------------------------------------- */
NV_PLATFORM_API BOOL KernelIoControl(DWORD dwIoControlCode, LPVOID lpInBuf, DWORD nInBufSize,
                                     LPVOID lpOutBuf, DWORD nOutBufSize, LPDWORD lpBytesReturned);
/* Switches the calling thread into kernel mode (TRUE) or back; returns the previous mode. */
NV_PLATFORM_API BOOL SetKMode(BOOL fMode);
/* The unit's kernel memory at a fixed address, as a thread in kernel mode reads it: copies
 * nSize bytes to lpBuffer. FALSE (ERROR_ACCESS_DENIED) outside kernel mode, (ERROR_INVALID_ADDRESS)
 * outside the regions the unit maps there. On the unit this is a plain read through a pointer. */
NV_PLATFORM_API BOOL NvReadKernelMemory(DWORD dwAddress, LPVOID lpBuffer, DWORD nSize);

/* ---- Threads, time, errors, debug output ----------------------------------------------- */
NV_PLATFORM_API void Sleep(DWORD dwMilliseconds);
NV_PLATFORM_API DWORD GetLastError(void);
NV_PLATFORM_API void SetLastError(DWORD dwErrCode);
/* Formats like the platform's wide printf (%s is a wide string, %S a narrow one) and writes
 * the line to the kernel debug output. */
NV_PLATFORM_API void NKDbgPrintfW(LPCWSTR lpszFmt, ...);
/* Wide formatting into a caller buffer of at most 1024 units, as the platform's wsprintfW. */
NV_PLATFORM_API int wsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, ...);
NV_PLATFORM_API int wvsprintfW(LPWSTR lpOut, LPCWSTR lpFmt, va_list arglist);

/* ---- Files ----------------------------------------------------------------------------- */
/* Renames a file or folder of the unit. Paths are unit paths from the root ("windows\x.dll";
 * a leading backslash is optional), matched without regard to case; they never leave the
 * unit's file system. A target that exists is never replaced (ERROR_ALREADY_EXISTS). A path
 * longer than 259 characters, counted from the root's backslash, gives
 * ERROR_FILENAME_EXCED_RANGE. A loaded module can be renamed. */
NV_PLATFORM_API BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);

/* ---- Memory ---------------------------------------------------------------------------- */
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

typedef void* HLOCAL;

/* A fixed block of uBytes (the handle is the block's address), zero-filled with LMEM_ZEROINIT.
 * Null with ERROR_NOT_ENOUGH_MEMORY when no block can be had, ERROR_INVALID_PARAMETER for
 * other flags. Every block is in the handle table (kind "alloc") until LocalFree. */
NV_PLATFORM_API HLOCAL LocalAlloc(UINT uFlags, size_t uBytes);
/* Null when the block was released (or hMem is null); hMem itself, with ERROR_INVALID_HANDLE,
 * when it is not a block of LocalAlloc. */
NV_PLATFORM_API HLOCAL LocalFree(HLOCAL hMem);

/* ---- Version information --------------------------------------------------------------- */
/* A module's version information travels in its file (for the unit's ELF modules, in the
 * section ".nv_version"); the file is the one LoadLibraryW would find for the name. */
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

typedef UINT* PUINT;

/* The fixed part of version information, reached with VerQueryValueW(block, "\\"). */
typedef struct NvFixedFileInfo {
    DWORD dwSignature;      /* 0xFEEF04BD */
    DWORD dwStrucVersion;   /* 0x00010000 */
    DWORD dwFileVersionMS;  /* file version, parts 1 (high word) and 2 (low word) */
    DWORD dwFileVersionLS;  /* parts 3 and 4 */
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

/* Bytes of the module's version information; 0 when it has none (ERROR_RESOURCE_TYPE_NOT_FOUND),
 * the file is not found (ERROR_FILE_NOT_FOUND) or is not a module (ERROR_BAD_EXE_FORMAT).
 * *lpdwHandle, when given, is set to 0. */
NV_PLATFORM_API DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
/* Copies the version information into lpData; dwLen must hold all of it, else FALSE with
 * ERROR_INSUFFICIENT_BUFFER and lpData untouched. */
NV_PLATFORM_API BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen,
                                         LPVOID lpData);
/* A value inside a block read by GetFileVersionInfoW: "\\" the fixed part (*puLen bytes),
 * "\\StringFileInfo\\000004b0\\FileVersion" a text (*puLen characters, terminator
 * included), "\\VarFileInfo\\Translation" the language and code-page pairs (*puLen bytes).
 * *lplpBuffer points into the block. FALSE with ERROR_RESOURCE_TYPE_NOT_FOUND when there is
 * no such value; the outputs are then untouched. */
NV_PLATFORM_API BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer,
                                    PUINT puLen);

/* ---- Loader ---------------------------------------------------------------------------- */
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

typedef BOOL (*NV_DLL_ENTRY)(HINSTANCE hinstDLL, DWORD dwReason, LPVOID lpvReserved);

NV_PLATFORM_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
NV_PLATFORM_API FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName);
NV_PLATFORM_API BOOL FreeLibrary(HMODULE hLibModule);

/* A module names its entry routine while it is being loaded; the loader calls it with
 * DLL_PROCESS_ATTACH once the module is mapped and with DLL_PROCESS_DETACH before unmapping.
 * NV_DLL_ENTRY_POINT(fn) in a module's source does the naming. */
NV_PLATFORM_API void NvRegisterDllEntry(NV_DLL_ENTRY entry);

#if defined(__cplusplus) && defined(_WIN32)
/* The unit's link: the module's entry point is DllMain itself (no start-up code of a C
 * runtime runs before it), which passes every notification on to the module's own routine. */
#define NV_DLL_ENTRY_POINT(fn)                                                              \
    extern "C" BOOL DllMain(HINSTANCE hinstDLL, DWORD dwReason, LPVOID lpvReserved) {       \
        return fn(hinstDLL, dwReason, lpvReserved);                                         \
    }
#elif defined(__cplusplus)
#define NV_DLL_ENTRY_POINT(fn)                                                              \
    namespace {                                                                             \
    struct NvDllEntryRegistrar_ {                                                           \
        NvDllEntryRegistrar_() { NvRegisterDllEntry(&fn); }                                 \
    } nvDllEntryRegistrar_;                                                                 \
    }
#endif

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(DEVMODEW) == 192, "the display-mode record is 192 bytes");
static_assert(offsetof(DEVMODEW, dmSize) == 68, "dmSize");
static_assert(offsetof(DEVMODEW, dmFields) == 72, "dmFields");
static_assert(offsetof(DEVMODEW, dmDisplayOrientation) == 188, "dmDisplayOrientation");
#endif

#endif /* NV_WIN32_HEADERS */

#endif
