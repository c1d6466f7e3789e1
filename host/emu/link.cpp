/*
 * Moves requests from a device's queue through its transport and hands the outcome back to the
 * device. Enqueue() and the two Deliver calls end in ServeIfAutomatic(), which repeats ServeOne()
 * until the queue is empty or no transport is attached; ServePending() drives the same step by
 * hand. The link's delivering flag, set around each call into the device, makes a nested Enqueue()
 * only queue, leaving the request to the loop already running.
 */
#include "link.h"

#include <cstring>

#include "link_internal.h"

namespace emu {

namespace {

// Marks the link as inside a delivery for the lifetime of a scope, also when
// the device throws out of it.
class DeliveryScope {
 public:
  explicit DeliveryScope(ModbusLink& link) : link_(link), was_(link.delivering) {
    link_.delivering = true;
  }
  ~DeliveryScope() { link_.delivering = was_; }

 private:
  ModbusLink& link_;
  // The flag's earlier value is put back rather than false, so a delivery nested in another does
  // not end the outer one's mark.
  bool was_;
};

int DeliverWords(SPModbus& device, const Words& words) {
  ModbusLink& link = LinkAccess::Of(device);
  DeliveryScope scope(link);
  Bytes bytes(words.size() * sizeof(std::uint16_t));
  // Words go over in the host's memory order, two bytes each. An empty vector may have a null
  // data(), which memcpy must not get even for zero bytes.
  if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
  return device.process(bytes.data(), static_cast<unsigned>(bytes.size()));
}

int DeliverFailure(SPModbus& device) {
  ModbusLink& link = LinkAccess::Of(device);
  DeliveryScope scope(link);
  return device.on_error();
}

void NoteRetry(const SPModbus& device, const ModbusRequest& request, const std::string& error,
               int retry) {
  Env* env = CurrentEnv();
  if (IsDefaultEnv(env)) return;
  HostCall call;
  call.device = static_cast<const VDeviceInterface*>(&device);
  call.name = "modbus_retry";
  // Describing the request is skipped when the Env does not want arguments; the call itself is
  // still reported.
  if (env->NeedsArgs(call.name)) {
    call.args = {{"request", Describe(request)}, {"error", error}, {"retry", retry}};
  }
  env->OnCall(call);
}

bool ServeOne(SPModbus& device) {
  ModbusLink& link = LinkAccess::Of(device);
  if (link.queue.empty() || link.transport == nullptr) return false;
  ModbusRequest request = link.queue.front();
  // Removed before the exchange, so a failed request is not served again and whatever the device
  // queues during delivery lines up behind the older ones.
  link.queue.pop_front();
  ModbusAnswer answer = link.transport->Exchange(request);
  // With retries 2, a request that stays unanswered is exchanged three times, with notes 1 and 2
  // in between; any other failure ends the loop at once.
  for (int retry = 1; retry <= link.retries && !answer.ok &&
                      answer.failure == ModbusAnswer::Failure::kNoAnswer;
       ++retry) {
    NoteRetry(device, request, answer.error, retry);
    answer = link.transport->Exchange(request);
  }
  if (answer.ok) {
    DeliverWords(device, answer.words);
  } else {
    DeliverFailure(device);
  }
  return true;
}

void ServeIfAutomatic(SPModbus& device) {
  ModbusLink& link = LinkAccess::Of(device);
  if (!link.auto_serve || link.delivering) return;
  while (ServeOne(device)) {
  }
}

}  // namespace

void Enqueue(SPModbus& device, ModbusRequest request) {
  LinkAccess::Of(device).queue.push_back(std::move(request));
  ServeIfAutomatic(device);
}

void AttachTransport(SPModbus& device, ModbusTransport* transport) {
  LinkAccess::Of(device).transport = transport;
}

void SetAutoServe(SPModbus& device, bool on) { LinkAccess::Of(device).auto_serve = on; }

void SetRetries(SPModbus& device, int retries) { LinkAccess::Of(device).retries = retries; }

std::deque<ModbusRequest> PendingRequests(const SPModbus& device) {
  return LinkAccess::Of(device).queue;
}

void ClearPending(SPModbus& device) { LinkAccess::Of(device).queue.clear(); }

std::size_t ServePending(SPModbus& device, std::size_t max) {
  // The limit is tested first, so a max of 0 takes nothing off the queue.
  std::size_t served = 0;
  while (served < max && ServeOne(device)) ++served;
  return served;
}

int Deliver(SPModbus& device, const Words& words) {
  int result = DeliverWords(device, words);
  ServeIfAutomatic(device);
  return result;
}

int DeliverError(SPModbus& device) {
  int result = DeliverFailure(device);
  ServeIfAutomatic(device);
  return result;
}

}  // namespace emu
