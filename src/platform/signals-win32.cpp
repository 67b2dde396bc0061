// The console's control handler on Windows and the interrupt it records.
// Ctrl-C, Ctrl-Break and a closed console window run the handler on a
// thread of its own; it only records the interrupt and wakes the main
// thread, whose waits return "interrupted" and which unwinds as on POSIX
// systems: one thread owns the socket and the files. A second interrupt
// ends the process at once, from whichever thread records it.
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cwchar>

#include "platform/platform.h"
#include "platform/signals-win32.h"

namespace {

// What Windows' own handler ends a process with on Ctrl-C.
constexpr UINT kInterruptedExit = 0xC000013AU;

volatile LONG pendingSignal = 0;
volatile LONG closing = 0;
// The thread that makes every socket, file and console call, and shows
// the message boxes.
HANDLE mainThread = nullptr;
DWORD mainThreadId = 0;
// Whether standard output is a pipe, whose reader may take nothing more.
bool outputIsPipe = false;

void (*volatile putBack)() = nullptr;

// The guarded file's path. The end of the process by an interrupt may come
// from the console's control handler, on a thread of its own, while the
// download's thread still holds the file open, so the file is opened with
// delete sharing: it is marked for deletion and the system removes it when
// the handle closes. The lock makes creating and arming one step: an
// interrupt meanwhile waits, then deletes the file, and never someone
// else's.
wchar_t guardedPath[4096 + 64];
bool guardArmed = false;
SRWLOCK guardLock = SRWLOCK_INIT;

void removeGuardedFile()
{
    holdInterrupts();
    if (guardArmed) (void)DeleteFileW(guardedPath);
    guardArmed = false;
    releaseInterrupts();
}

void putConsoleBack()
{
    void (*const routine)() = putBack;
    if (routine != nullptr) routine();
}

[[noreturn]] void endAtOnce()
{
    removeGuardedFile();
    putConsoleBack();
    (void)TerminateProcess(GetCurrentProcess(), kInterruptedExit);
    ExitProcess(kInterruptedExit); // not reached
}

// A message box the main thread waits in is closed as its close button
// would close it. The window calls are user32's, which is loaded only once a
// box has been shown: before that there is no window to close.
using PostMessageCall = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
using EnumThreadWindowsCall = BOOL(WINAPI*)(DWORD, WNDENUMPROC, LPARAM);
PostMessageCall postMessage = nullptr;

BOOL CALLBACK closeWindow(HWND window, LPARAM)
{
    (void)postMessage(window, WM_CLOSE, 0, 0);
    return TRUE;
}

void closeBoxes()
{
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr || mainThreadId == 0) return;
    postMessage = reinterpret_cast<PostMessageCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "PostMessageA")));
    const auto enumerate = reinterpret_cast<EnumThreadWindowsCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(user32, "EnumThreadWindows")));
    if (postMessage != nullptr && enumerate != nullptr) (void)enumerate(mainThreadId, closeWindow, 0);
}

BOOL WINAPI onConsoleControl(DWORD type)
{
    platRecordInterrupt(type == CTRL_C_EVENT ? SIGINT : type == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM);
    closeBoxes();
    // Every wait of the main thread looks at the record at least every 50 ms
    // (standard input is read on a thread of its own). Only a write into a
    // pipe whose reader takes nothing more blocks it: that one is cancelled,
    // once (a console's writes never are).
    if (outputIsPipe && closing == 0 && mainThread != nullptr) (void)CancelSynchronousIo(mainThread);
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) return TRUE;
    // A closed console, a log-off or a shut-down: Windows ends the process
    // when this returns, or 5 s after the event. The main thread meanwhile
    // unwinds and ends it itself.
    Sleep(4500);
    return TRUE;
}

} // namespace

void setPutBackAtEnd(void (*routine)()) { putBack = routine; }

void holdInterrupts() { AcquireSRWLockExclusive(&guardLock); }

void releaseInterrupts() { ReleaseSRWLockExclusive(&guardLock); }

void guardFile(const wchar_t* path)
{
    (void)std::swprintf(guardedPath, sizeof guardedPath / sizeof guardedPath[0], L"%ls", path);
    guardArmed = true;
}

void unguardFile() { guardArmed = false; }

void watchInterrupts()
{
    static bool registered = false;
    if (registered) return;
    if (mainThread == nullptr && DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(),
                                                 &mainThread, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0)
        mainThread = nullptr;
    mainThreadId = GetCurrentThreadId();
    outputIsPipe = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
    registered = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

bool interruptEndsWaits() { return pendingSignal != 0 && closing == 0; }

void platRecordInterrupt(int signal)
{
    const LONG before = InterlockedCompareExchange(&pendingSignal, signal, 0);
    // Every interrupt closes in order here: a second one, or one during
    // the close, ends at once.
    if (before != 0) endAtOnce();
}

int platInterruptPending() { return static_cast<int>(pendingSignal); }

bool platBeginClosing()
{
    (void)InterlockedExchange(&closing, 1);
    return true;
}

void platEndByInterrupt()
{
    removeGuardedFile();
    std::fflush(stdout);
    putConsoleBack();
    ExitProcess(kInterruptedExit);
}

// A write into a pipe that its reader does not take is cancelled by the
// control handler. The control handler is in place from here on, before the console is set
// up and the first prompt is shown.
void platTakeStandardOutput() { watchInterrupts(); }

// No job control on Windows: Ctrl-Z is a key like any other there.
bool platStopProcess() { return false; }

// Only awgterm is told: a console's control event would reach awgterm's own
// handler too, a second interrupt.
void platTypedSignal(int signal) { platRecordInterrupt(signal); }

int platWriteFile(const void* bytes, std::size_t length, std::FILE* out)
{
    return std::fwrite(bytes, 1, length, out) == length ? 0 : -1;
}

int platCloseFile(std::FILE* out) { return std::fclose(out); }
