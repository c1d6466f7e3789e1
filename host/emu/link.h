// Host-side control of one device's Modbus link in the emulated host.
//
// A request that a device issues is queued on its link. With a transport
// attached and automatic serving on (the default), the host answers queued
// requests as soon as the device is not inside a delivery: a request made
// from inside process_payload() is answered after that call has returned, so
// a whole polling round runs as a loop, never as a recursion. With automatic
// serving off, requests wait until ServePending() is called, and a test can
// hand the device any answer with Deliver().
#pragma once

#include <cstddef>
#include <deque>

#include "transport.h"

class SPModbus;

namespace emu {

// `transport` is not owned and must outlive its use; nullptr detaches.
void AttachTransport(SPModbus& device, ModbusTransport* transport);
void SetAutoServe(SPModbus& device, bool on);
// An exchange that brings no well-formed answer (lost, late or damaged on
// the line) is repeated up to `retries` times before the device hears of
// the failure; an exception answer, a failed port or an interrupted wait is
// not. Each repetition passes through the current Env first, as the call
//   modbus_retry(request "read 60+1", error "Connection timed out", retry 1)
// on the device: the request repeated, why its last attempt failed, and the
// number of the repetition. 0 (the default) repeats nothing.
void SetRetries(SPModbus& device, int retries);

// The requests issued and not yet answered, oldest first.
std::deque<ModbusRequest> PendingRequests(const SPModbus& device);
// Drops every pending request.
void ClearPending(SPModbus& device);

// Answers up to `max` pending requests through the attached transport (and
// those they give rise to). Returns the number answered.
std::size_t ServePending(SPModbus& device, std::size_t max = static_cast<std::size_t>(-1));

// Delivers `words` as the answer the device is waiting for, through the
// host's process(), and returns its result.
int Deliver(SPModbus& device, const Words& words);
// Reports a failed exchange to the device through on_error().
int DeliverError(SPModbus& device);

}  // namespace emu
