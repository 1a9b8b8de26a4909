// Capturing what a progress sink writes: standard output of this process
// (redirected to a file for a while) and the debugger texts of
// OutputDebugStringA (through the DBWIN buffer that debug-output viewers
// use), and a recording sink that keeps every call in order.
#pragma once
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ProgressInfo.h"

namespace sinktest {

// Standard output of this process goes to a temporary file until text().
class StdoutCapture {
public:
    StdoutCapture() {
        char dir[MAX_PATH], file[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        GetTempFileNameA(dir, "out", 0, file);
        path_ = file;
        std::fflush(stdout);
        saved_ = _dup(_fileno(stdout));
        const int fd = _open(path_.c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
        _dup2(fd, _fileno(stdout));
        _close(fd);
    }
    ~StdoutCapture() { restore(); DeleteFileA(path_.c_str()); }
    // Ends the capture and returns the bytes written.
    std::string text() {
        restore();
        std::string out;
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (f != nullptr) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
            std::fclose(f);
        }
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        _dup2(saved_, _fileno(stdout));
        _close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// The texts that this process passes to OutputDebugStringA while it lives.
class DebugCapture {
public:
    // `onText` sees each text of this process as it arrives, before the
    // buffer is handed on: the writer's next text waits (up to 10 s) until
    // it returns, so a test can act at a known point of the writer's work.
    explicit DebugCapture(std::function<void(const std::string&)> onText = {}) : onText_(std::move(onText)) {
        // One capture at a time in the whole prefix: the buffer's texts go
        // to whichever reader takes them, so a second capture in another
        // test process would take (and drop) this process's texts.
        exclusive_ = CreateMutexA(nullptr, FALSE, "jovtest-DebugCapture");
        if (exclusive_ != nullptr) WaitForSingleObject(exclusive_, 300000);
        mutex_ = CreateMutexA(nullptr, FALSE, "DBWinMutex");
        bufferReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
        dataReady_ = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "DBWIN_BUFFER");
        view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 4096));
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        reader_ = std::thread([this] { read(); });
        SetEvent(bufferReady_);
    }
    // The buffer and its events are one set for every process of the
    // prefix: while this capture lives, other tests' texts pass through it
    // too. A writer finds the buffer by its name and, holding it, waits up
    // to 10 s for the buffer to be free. Were the reader to stop while some
    // writer held the buffer, its name would live on in that writer, the
    // next writers would find it as well, and each of their texts would
    // wait 10 s, in every process, for as long as writers keep coming. So
    // the buffer's name goes first, and the buffer is handed to every
    // writer until none holds it any more.
    ~DebugCapture() {
        SetEvent(stop_);
        reader_.join();
        if (view_ != nullptr) UnmapViewOfFile(view_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
        if (bufferReady_ != nullptr && dataReady_ != nullptr) {
            while (HANDLE held = OpenFileMappingA(FILE_MAP_READ, FALSE, "DBWIN_BUFFER")) {
                CloseHandle(held);
                SetEvent(bufferReady_);
                WaitForSingleObject(dataReady_, 20);
            }
        }
        for (HANDLE h : {dataReady_, bufferReady_, mutex_, stop_}) {
            if (h != nullptr) CloseHandle(h);
        }
        if (exclusive_ != nullptr) {
            ReleaseMutex(exclusive_);
            CloseHandle(exclusive_);
        }
    }
    bool ready() const { return view_ != nullptr; }
    // Everything sent so far. OutputDebugString returns once its text is in
    // the buffer, before the reader has taken it: a marker sent after it is
    // taken only after it (one buffer), so once the marker is seen the
    // texts before it are all there.
    std::vector<std::string> texts() {
        const std::string marker = "\x01end of capture " + std::to_string(++markers_);
        OutputDebugStringA(marker.c_str());
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard<std::mutex> lock(lock_);
                auto at = std::find(texts_.begin(), texts_.end(), marker);
                if (at != texts_.end()) {
                    texts_.erase(at);
                    return texts_;
                }
            }
            Sleep(10);
        }
        std::lock_guard<std::mutex> lock(lock_);
        return texts_;
    }

private:
    void read() {
        const HANDLE waits[] = {stop_, dataReady_};
        for (;;) {
            const DWORD w = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (w != WAIT_OBJECT_0 + 1) return;
            DWORD pid = 0;
            std::memcpy(&pid, view_, sizeof(pid));
            if (pid == GetCurrentProcessId()) {
                std::string text(view_ + sizeof(DWORD), strnlen(view_ + sizeof(DWORD), 4096 - sizeof(DWORD)));
                if (onText_) onText_(text);
                std::lock_guard<std::mutex> lock(lock_);
                texts_.push_back(std::move(text));
            }
            SetEvent(bufferReady_);
        }
    }
    std::function<void(const std::string&)> onText_;
    HANDLE exclusive_ = nullptr;
    HANDLE mutex_ = nullptr, bufferReady_ = nullptr, dataReady_ = nullptr, mapping_ = nullptr, stop_ = nullptr;
    const char* view_ = nullptr;
    std::thread reader_;
    std::mutex lock_;
    std::vector<std::string> texts_;
    int markers_ = 0;
};

// Keeps every report in order: "W:<text>" for Write, "L:<text>" for WriteLine,
// "E:<code>" for WriteSystemMessage (WriteLastError records the thread's last
// error), "P:<text>" for Printf.
class RecordingSink : public ProgressInfo {
public:
    std::vector<std::string> calls;

    int IgnoreString(CConvString, int) override { return 0; }
    int GetCounter1() override { return 0; }
    int GetCounter2() override { return 0; }
    int GetCounter3() override { return 0; }
    int GetCounter4() override { return 0; }
    int GetCounter5() override { return 0; }
    int GetCounter6() override { return 0; }
    int SetCounter1(int) override { return 0; }
    int SetCounter2(int) override { return 0; }
    int SetCounter3(int) override { return 0; }
    int SetCounter4(int) override { return 0; }
    int SetCounter5(int) override { return 0; }
    int SetCounter6(int) override { return 0; }
    int Write(const char* text) override { return add("W:", text); }
    int Write(const CConvString& text) override { return add("W:", text.c_str()); }
    int WriteLine(const char* text) override { return add("L:", text); }
    int WriteLine(const CConvString& text) override { return add("L:", text.c_str()); }
    int WriteNewLine() override { return add("N:", ""); }
    int DebugTrace(const char*, ...) override { return 0; }
    int WriteSystemMessage(int code) override {
        // Writing may change the last error, as a real sink's debugger output does.
        SetLastError(ERROR_INVALID_FUNCTION);
        return add("E:", std::to_string(code).c_str());
    }
    int WriteLastError() override { return WriteSystemMessage(static_cast<int>(GetLastError())); }
    int WriteTimestamp() override { return add("T:", ""); }
    int Printf(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        CConvString text;
        text.FormatV(format, args);
        va_end(args);
        return add("P:", text.c_str());
    }
    void FormatTimestamp(CConvString& out) override { out = "T"; }
    void FormatSystemMessage(CConvString& out, int code) override { out = std::to_string(code); }

private:
    int add(const char* tag, const char* text) {
        calls.push_back(std::string(tag).append(text != nullptr ? text : ""));
        SetLastError(ERROR_INVALID_FUNCTION);
        return 0;
    }
};

}  // namespace sinktest
