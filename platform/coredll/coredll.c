/*
 * coredll.dll for Wine: the unit's system library as a Winelib module. A Windows program run
 * under Wine that loads the unit's link of norvane.dll gets this module for the library's
 * imports, and every call leads to the platform shared object (libnorvane-platform.so), the
 * same registry, events, files, devices, kernel calls, windows and loader that the console and
 * the panel see, on the unit named by $NORVANE_TERMINAL.
 *
 * The platform is loaded privately (RTLD_LOCAL | RTLD_DEEPBIND) from $NORVANE_PLATFORM_LIBRARY,
 * or else from ../bin/libnorvane-platform.so.1 beside this module's folder: its names never
 * meet Wine's, and it binds its own calls to itself. Each export here is named nv_<call> in
 * this module and exported under the call's name (coredll.calls).
 *
 * The last-error value: before each call the calling Win32 thread's last-error value is handed
 * to the platform, and after it the platform's value becomes the thread's, so a program's
 * GetLastError() after a failed export reads what the unit said, and a call that leaves the
 * value alone leaves it alone here too.
 *
 * Calling conventions: the exports are Win64 calls (ms_abi), the platform's are the host's.
 * Every argument of the forwarded calls is an integer or a pointer, so each is passed on as a
 * 64-bit integer; a 32-bit argument's upper half is ignored by the callee as either convention
 * requires. The registry's predefined roots arrive sign-extended from a desktop Windows
 * header (0xFFFFFFFF80000002) and zero-extended from the unit's (0x80000002): both reach the
 * platform as the unit's.
 */
#define _GNU_SOURCE 1 /* dladdr */
#include <dlfcn.h>
#include <errno.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <windef.h>
#include <winbase.h>

typedef uint16_t NvChar;
typedef intptr_t Arg;

static void* platform;
static char platform_path[4096];
extern char** environ;

/* The platform's own last-error calls. */
static uint32_t (*platform_get_last_error)(void);
static void (*platform_set_last_error)(uint32_t);

static const char* PlatformPath(char* buffer, size_t size) {
    const char* configured = getenv("NORVANE_PLATFORM_LIBRARY");
    if (configured && *configured) return configured;
    Dl_info self;
    if (!dladdr((void*)&PlatformPath, &self) || !self.dli_fname) return "libnorvane-platform.so.1";
    const char* slash = strrchr(self.dli_fname, '/');
    size_t folder = slash ? (size_t)(slash - self.dli_fname) : 0;
    snprintf(buffer, size, "%.*s%s../bin/libnorvane-platform.so.1", (int)folder, self.dli_fname, slash ? "/" : "");
    return buffer;
}

static BOOL LoadPlatform(void) {
    char buffer[4096];
    const char* path = PlatformPath(buffer, sizeof buffer);
    snprintf(platform_path, sizeof platform_path, "%s", path);
    platform = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    if (!platform) {
        fprintf(stderr, "coredll: cannot load the platform %s: %s\n", path, dlerror());
        return FALSE;
    }
    platform_get_last_error = (uint32_t(*)(void))dlsym(platform, "GetLastError");
    platform_set_last_error = (void (*)(uint32_t))dlsym(platform, "SetLastError");
    if (!platform_get_last_error || !platform_set_last_error) {
        fprintf(stderr, "coredll: %s is not the platform (no GetLastError)\n", path);
        return FALSE;
    }
    return TRUE;
}

static void* Resolve(const char* name) {
    void* target = dlsym(platform, name);
    if (!target) {
        fprintf(stderr, "coredll: the platform has no call %s\n", name);
        abort(); /* the list and the platform disagree: a build fault, never a run-time state */
    }
    return target;
}

static void Enter(void) { platform_set_last_error(GetLastError()); }
static void Leave(void) { SetLastError(platform_get_last_error()); }

static Arg UnitRoot(Arg key) {
    uintptr_t k = (uintptr_t)key;
    if ((k & ~(uintptr_t)0xFFFFFFFFu) == ~(uintptr_t)0xFFFFFFFFu && (k & 0x80000000u)) k &= 0xFFFFFFFFu;
    return (Arg)k;
}

/* ---- The forwarded calls (generated from coredll.calls: NV_FORWARD(name, argument count)) --- */
#define NV_P0 void
#define NV_P1 Arg a0
#define NV_P2 NV_P1, Arg a1
#define NV_P3 NV_P2, Arg a2
#define NV_P4 NV_P3, Arg a3
#define NV_P5 NV_P4, Arg a4
#define NV_P6 NV_P5, Arg a5
#define NV_P7 NV_P6, Arg a6
#define NV_P8 NV_P7, Arg a7
#define NV_P9 NV_P8, Arg a8
#define NV_A0
#define NV_A1 a0
#define NV_A2 NV_A1, a1
#define NV_A3 NV_A2, a2
#define NV_A4 NV_A3, a3
#define NV_A5 NV_A4, a4
#define NV_A6 NV_A5, a5
#define NV_A7 NV_A6, a6
#define NV_A8 NV_A7, a7
#define NV_A9 NV_A8, a8
/* The registry calls take their key first. */
#define NV_KEY_0(name)
#define NV_KEY_N(name) \
    if (#name[0] == 'R' && #name[1] == 'e' && #name[2] == 'g') a0 = UnitRoot(a0);
#define NV_KEY_1 NV_KEY_N
#define NV_KEY_2 NV_KEY_N
#define NV_KEY_3 NV_KEY_N
#define NV_KEY_4 NV_KEY_N
#define NV_KEY_5 NV_KEY_N
#define NV_KEY_6 NV_KEY_N
#define NV_KEY_7 NV_KEY_N
#define NV_KEY_8 NV_KEY_N
#define NV_KEY_9 NV_KEY_N

#define NV_FORWARD(name, n)                                       \
    Arg WINAPI nv_##name(NV_P##n);                                \
    Arg WINAPI nv_##name(NV_P##n) {                               \
        static Arg (*target)(NV_P##n);                            \
        Arg result;                                               \
        if (!target) target = (Arg(*)(NV_P##n))Resolve(#name);    \
        NV_KEY_##n(name)                                          \
        Enter();                                                  \
        result = target(NV_A##n);                                 \
        Leave();                                                  \
        return result;                                            \
    }
#include "coredll_forwards.h"

/* ---- The calls written out ------------------------------------------------------------- */

/* The calling thread's last-error value, which every forwarded call keeps. */
DWORD WINAPI nv_GetLastError(void);
DWORD WINAPI nv_GetLastError(void) { return GetLastError(); }

/* A module's own failure (an argument it refuses before any system call) sets the calling
 * thread's value; the next forwarded call hands it to the platform. */
void WINAPI nv_SetLastError(DWORD error);
void WINAPI nv_SetLastError(DWORD error) { SetLastError(error); }

/* Entry points of the unit's modules (the terminal's iphlpapi.dll, btdrt.dll) are host calls:
 * GetProcAddressW hands out a Win64 thunk in their place. A thunk passes up to six integer or
 * pointer arguments on, which covers every entry point those modules have. */
#define NV_THUNKS 32
typedef Arg (*HostEntry)(Arg, Arg, Arg, Arg, Arg, Arg);
static HostEntry thunk_targets[NV_THUNKS];

#define NV_THUNK(i)                                                                        \
    static Arg WINAPI Thunk##i(Arg a0, Arg a1, Arg a2, Arg a3, Arg a4, Arg a5) {           \
        Arg result;                                                                        \
        Enter();                                                                           \
        result = thunk_targets[i](a0, a1, a2, a3, a4, a5);                                 \
        Leave();                                                                           \
        return result;                                                                     \
    }
NV_THUNK(0) NV_THUNK(1) NV_THUNK(2) NV_THUNK(3) NV_THUNK(4) NV_THUNK(5) NV_THUNK(6) NV_THUNK(7)
NV_THUNK(8) NV_THUNK(9) NV_THUNK(10) NV_THUNK(11) NV_THUNK(12) NV_THUNK(13) NV_THUNK(14) NV_THUNK(15)
NV_THUNK(16) NV_THUNK(17) NV_THUNK(18) NV_THUNK(19) NV_THUNK(20) NV_THUNK(21) NV_THUNK(22) NV_THUNK(23)
NV_THUNK(24) NV_THUNK(25) NV_THUNK(26) NV_THUNK(27) NV_THUNK(28) NV_THUNK(29) NV_THUNK(30) NV_THUNK(31)
typedef Arg(WINAPI* Win64Entry)(Arg, Arg, Arg, Arg, Arg, Arg);
static const Win64Entry thunks[NV_THUNKS] = {
    Thunk0,  Thunk1,  Thunk2,  Thunk3,  Thunk4,  Thunk5,  Thunk6,  Thunk7,  Thunk8,  Thunk9,  Thunk10,
    Thunk11, Thunk12, Thunk13, Thunk14, Thunk15, Thunk16, Thunk17, Thunk18, Thunk19, Thunk20, Thunk21,
    Thunk22, Thunk23, Thunk24, Thunk25, Thunk26, Thunk27, Thunk28, Thunk29, Thunk30, Thunk31};
static CRITICAL_SECTION thunk_lock;

void* WINAPI nv_GetProcAddressW(Arg module, Arg name);
void* WINAPI nv_GetProcAddressW(Arg module, Arg name) {
    static void* (*target)(Arg, Arg);
    if (!target) target = (void* (*)(Arg, Arg))Resolve("GetProcAddressW");
    Enter();
    HostEntry entry = (HostEntry)target(module, name);
    Leave();
    if (!entry) return NULL;
    void* thunk = NULL;
    EnterCriticalSection(&thunk_lock);
    for (int i = 0; i < NV_THUNKS && !thunk; ++i) {
        if (!thunk_targets[i]) thunk_targets[i] = entry;
        if (thunk_targets[i] == entry) thunk = (void*)thunks[i];
    }
    LeaveCriticalSection(&thunk_lock);
    if (!thunk) SetLastError(ERROR_NOT_ENOUGH_MEMORY); /* more distinct entry points than thunks */
    return thunk;
}

/* ---- Formatting ------------------------------------------------------------------------
 * The platform formats (wvsprintfW's rules, at most 1024 units). A Win64 caller's arguments
 * are read here by the format's conversions, each widened to 64 bits (sign-extended for %d and
 * %i), and handed to the platform's wsprintfW, which reads each from its own slot: an int, a
 * long, a pointer alike. */
#define NV_FORMAT_ARGS 24

static int Format(NvChar* out, const NvChar* format, __ms_va_list ap) {
    static int (*target)(NvChar*, const NvChar*, ...);
    if (!target) target = (int (*)(NvChar*, const NvChar*, ...))Resolve("wsprintfW");
    int64_t a[NV_FORMAT_ARGS] = {0};
    int n = 0;
    for (const NvChar* p = format; p && *p && n < NV_FORMAT_ARGS; ++p) {
        if (*p != '%') continue;
        ++p;
        while (*p == '-' || *p == '0' || *p == '+' || *p == ' ' || *p == '#') ++p;
        if (*p == '*') {
            a[n++] = __builtin_va_arg(ap, int);
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                if (n < NV_FORMAT_ARGS) a[n++] = __builtin_va_arg(ap, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        int wide = 0; /* 64-bit integer: ll, I64, z (Win64's long is 32 bits) */
        for (;; ++p) {
            if (*p == 'h' || *p == 'l') {
                if (*p == 'l' && p[1] == 'l') {
                    wide = 1;
                    ++p;
                }
            } else if (*p == 'z') {
                wide = 1;
            } else if (*p == 'I' && p[1] == '6' && p[2] == '4') {
                wide = 1;
                p += 2;
            } else {
                break;
            }
        }
        if (!*p) break;
        if (n >= NV_FORMAT_ARGS) break;
        switch (*p) {
            case 'd':
            case 'i':
                a[n++] = wide ? __builtin_va_arg(ap, int64_t) : (int64_t)__builtin_va_arg(ap, int32_t);
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                a[n++] = wide ? __builtin_va_arg(ap, int64_t) : (int64_t)__builtin_va_arg(ap, uint32_t);
                break;
            case 'c':
            case 'C':
                a[n++] = __builtin_va_arg(ap, int);
                break;
            case 'p':
            case 's':
            case 'S':
                a[n++] = (int64_t)(intptr_t)__builtin_va_arg(ap, void*);
                break;
            default:
                break; /* %% and what the platform does not convert take no argument */
        }
    }
    return target(out, format, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12],
                  a[13], a[14], a[15], a[16], a[17], a[18], a[19], a[20], a[21], a[22], a[23]);
}

int WINAPI nv_wvsprintfW(NvChar* out, const NvChar* format, __ms_va_list ap);
int WINAPI nv_wvsprintfW(NvChar* out, const NvChar* format, __ms_va_list ap) {
    Enter();
    int written = Format(out, format, ap);
    Leave();
    return written;
}

int WINAPIV nv_wsprintfW(NvChar* out, const NvChar* format, ...);
int WINAPIV nv_wsprintfW(NvChar* out, const NvChar* format, ...) {
    __ms_va_list ap;
    __ms_va_start(ap, format);
    Enter();
    int written = Format(out, format, ap);
    Leave();
    __ms_va_end(ap);
    return written;
}

void WINAPIV nv_NKDbgPrintfW(const NvChar* format, ...);
void WINAPIV nv_NKDbgPrintfW(const NvChar* format, ...) {
    static void (*target)(const NvChar*, ...);
    if (!target) target = (void (*)(const NvChar*, ...))Resolve("NKDbgPrintfW");
    static const NvChar kText[] = {'%', 's', 0};
    NvChar line[1025];
    __ms_va_list ap;
    __ms_va_start(ap, format);
    Enter();
    Format(line, format, ap);
    target(kText, line);
    Leave();
    __ms_va_end(ap);
}

/* ---- The unit's console ----------------------------------------------------------------
 * NvConsole("trace -n 20", out, size): runs the console of this build (norvane-terminal beside
 * the platform library, or $NORVANE_CONSOLE) on the same unit with the arguments, split at
 * blanks and passed as they are (no shell), and returns its exit code, or -1 when it could not
 * run. What it wrote to standard output and standard error is in out, cut to size - 1 bytes and
 * terminated. A program under Wine looks at the unit with it as a user would from a shell. */
int WINAPI nv_NvConsole(const char* args, char* out, DWORD size);
int WINAPI nv_NvConsole(const char* args, char* out, DWORD size) {
    char console[4096 + 32];
    const char* configured = getenv("NORVANE_CONSOLE");
    if (configured && *configured) {
        snprintf(console, sizeof console, "%s", configured);
    } else {
        const char* slash = strrchr(platform_path, '/');
        snprintf(console, sizeof console, "%.*snorvane-terminal", slash ? (int)(slash - platform_path + 1) : 0,
                 platform_path);
    }
    char words[1024];
    char* argv[64];
    int argc = 0;
    snprintf(words, sizeof words, "%s", args ? args : "");
    argv[argc++] = console;
    for (char* w = strtok(words, " "); w && argc < 63; w = strtok(NULL, " ")) argv[argc++] = w;
    argv[argc] = NULL;
    if (out && size) out[0] = 0;
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    pid_t pid;
    int spawned = posix_spawn(&pid, console, &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    if (spawned != 0) {
        close(pipefd[0]);
        return -1;
    }
    size_t used = 0;
    char chunk[4096];
    for (ssize_t n; (n = read(pipefd[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue; /* Wine's own signals interrupt reads */
        if (n < 0) break;
        for (ssize_t i = 0; i < n && out && used + 1 < size; ++i) out[used++] = chunk[i];
    }
    if (out && size) out[used] = 0;
    close(pipefd[0]);
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (done != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* ---- The C run time ------------------------------------------------------------------- */
void* __cdecl nv_memset(void* to, int value, size_t size);
void* __cdecl nv_memset(void* to, int value, size_t size) { return memset(to, value, size); }

int __cdecl nv_strncmp(const char* a, const char* b, size_t size);
int __cdecl nv_strncmp(const char* a, const char* b, size_t size) { return strncmp(a, b, size); }

/* ---- Entry ----------------------------------------------------------------------------- */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        InitializeCriticalSection(&thunk_lock);
        return LoadPlatform();
    }
    /* The platform stays loaded until the process ends: its threads and its connection to the
     * unit's store belong to the process. */
    return TRUE;
}
