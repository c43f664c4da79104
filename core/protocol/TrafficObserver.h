#pragma once

#include "Commands.h"

#include <string>
#include <string_view>

// What the command procedure and the port layer tell as a command goes over the line; the records
// and the lines people read are made from it one level up, over many commands.
namespace cd {

// Told by the command procedure and the port layer, in the order things happen on the line.
class TrafficObserver {
public:
    virtual ~TrafficObserver() = default;

    // `withReply`: the command waits for an answer (a board's reply, the module's "OK").
    virtual void commandStarted(const CommandLabel& label, int comPort, bool withReply) = 0;
    virtual void opened(const std::string& device) = 0;
    virtual void openFailed(const std::string& device, const std::string& reason) = 0;
    virtual void attempt(int number, int boardId) = 0;
    // One frame (or one byte) written; `complete` is false when the port refused a byte of it.
    virtual void wrote(std::string_view bytes, bool complete) = 0;
    virtual void read(char byte) = 0;
    // The reader has what it waited for (a whole reply, the module's answer): the bytes read
    // since form one burst, however they were spaced.
    virtual void readDone() {}
    virtual void readTimedOut() = 0;
    virtual void readFailed() = 0;
    // The line handed back what was written (`same`), or something else in its place: the
    // echo of an adapter that hears itself, never a reply.
    virtual void echoed(std::string_view bytes, bool same) {
        (void)bytes;
        (void)same;
    }
    // What the port's driver made of how it was asked to drive the line (RS-485 delays, low
    // latency), right after the open.
    virtual void lineNote(std::string_view note) { (void)note; }
    virtual void closed() = 0;
    // The outcome is known (the user is about to be told); the port may still close after this.
    virtual void finished(const CommandResult& result) = 0;
    // An error stopped the command before its frame went out.
    virtual void stopped(std::string_view error) = 0;
    virtual void commandEnded() = 0;
};

} // namespace cd
