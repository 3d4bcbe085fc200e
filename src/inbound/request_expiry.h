// The time-outs of requests made with torvanel.requestWithin, queued by the frame dispatcher.
#ifndef TORVANEL_INBOUND_REQUEST_EXPIRY_H
#define TORVANEL_INBOUND_REQUEST_EXPIRY_H

namespace torvanel {

// For each request whose time limit has passed and that Java has not answered: closes it (Java's
// reply then answers nothing) and queues its failure, the limit's text, as a reply, so that the
// pass calls the callback with false and the text in queue order. A request whose answer Java
// queued before is answered, and keeps it. Runs inside the companion class's monitor, on the
// Lua thread; raises nothing. Should memory run out, the rest wait for the next frame.
void queueTimedOutRequests() noexcept;

}  // namespace torvanel

#endif
