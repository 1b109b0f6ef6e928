// Contexts and browsing of the flat interface.
#include <new>

#include "context.h"
#include "ruvo.h"

namespace {

// Runs `fn`; any exception becomes `failure`.
template <class Fn>
std::int32_t guarded(std::int32_t failure, Fn fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return failure;
  }
}

const char* cstr(const std::string& s) { return s.c_str(); }

}  // namespace

extern "C" {

int32_t ruvo_context_create(ruvo_context** out) {
  if (out == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_CREATE, [&] {
    *out = new ruvo_context();
    return RUVO_OK;
  });
}

void ruvo_context_destroy(ruvo_context* ctx) {
  if (ctx == nullptr) return;
  try {
    ctx->browser.stop();
  } catch (...) {
  }
  delete ctx;
}

int32_t ruvo_context_set_interface(ruvo_context* ctx, const char* interface) {
  if (ctx == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&] {
    ctx->interface = interface != nullptr ? interface : "";
    ctx->client.interface = ctx->interface;
    return RUVO_OK;
  });
}

int32_t ruvo_context_add_service_type(ruvo_context* ctx, const char* type) {
  if (ctx == nullptr || type == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&] {
    ctx->browser.add_service_type(type);
    return RUVO_OK;
  });
}

int32_t ruvo_context_last_socket_error(const ruvo_context* ctx) {
  return ctx == nullptr ? 0 : ctx->browser.last_socket_error();
}

int32_t ruvo_browse_start(ruvo_context* ctx, ruvo_browse** out) {
  if (ctx == nullptr || out == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_CREATE, [&] {
    if (!ctx->browser.start(ctx->interface)) return RUVO_ERR_BROWSER;
    auto* b = new ruvo_browse();
    b->context = ctx;
    b->counted = true;
    ++ctx->browse_count;
    *out = b;
    return RUVO_OK;
  });
}

void ruvo_browse_stop(ruvo_browse* browse) {
  if (browse == nullptr) return;
  if (browse->context != nullptr && browse->counted) {
    const std::int32_t before = browse->context->browse_count--;
    if (before <= 1) {
      try {
        browse->context->browser.stop();
      } catch (...) {
      }
    }
  }
  delete browse;
}

int32_t ruvo_browse_wait(ruvo_browse* browse, uint64_t min_count, uint32_t timeout_ms) {
  if (browse == nullptr || browse->context == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&] {
    (void)browse->context->browser.wait_for(min_count, static_cast<std::int64_t>(timeout_ms));
    return RUVO_OK;
  });
}

int32_t ruvo_browse_list(ruvo_browse* browse, ruvo_device_info* out, size_t capacity, size_t* count) {
  if (browse == nullptr || browse->context == nullptr || count == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&] {
    browse->devices = browse->context->browser.devices();
    const std::size_t total = browse->devices.size();
    if (out == nullptr) {
      *count = total;
      return RUVO_OK;
    }
    const std::size_t n = total < capacity ? total : capacity;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& d = browse->devices[i];
      ruvo_device_info& r = out[i];
      r.name = cstr(d.name);
      r.host = cstr(d.host);
      r.manufacturer = cstr(d.manufacturer);
      r.model = cstr(d.model);
      for (int k = 0; k < 4; ++k) r.ip[k] = d.ip[static_cast<std::size_t>(k)];
      r.port = d.port;
      r.second_port = d.second_port;
      r.reserved = 0;
    }
    *count = n;
    return RUVO_OK;
  });
}

int32_t ruvo_browse_list_services(ruvo_browse* browse, const char* type, ruvo_service_info* out, size_t capacity,
                                  size_t* count) {
  if (browse == nullptr || browse->context == nullptr || type == nullptr || count == nullptr) return RUVO_ERR_ARGUMENT;
  return guarded(RUVO_ERR_INTERNAL, [&] {
    const std::string wanted(type);
    auto services = browse->context->browser.services(wanted);
    std::vector<std::string> blocks;
    blocks.reserve(services.size());
    for (const auto& s : services) {
      std::string block;
      for (const auto& [k, v] : s.txt) {
        block += k;
        block += '=';
        block += v;
        block += '\0';
      }
      block += '\0';  // the block's empty final item; c_str() adds one more NUL
      blocks.push_back(std::move(block));
    }
    browse->services = std::move(services);
    browse->txt_blocks = std::move(blocks);
    const std::size_t total = browse->services.size();
    if (out == nullptr) {
      *count = total;
      return RUVO_OK;
    }
    const std::size_t n = total < capacity ? total : capacity;
    for (std::size_t i = 0; i < n; ++i) {
      const auto& s = browse->services[i];
      ruvo_service_info& r = out[i];
      r.type = cstr(s.type);
      r.instance = cstr(s.instance);
      r.host = cstr(s.host);
      for (int k = 0; k < 4; ++k) r.ip[k] = s.ip[static_cast<std::size_t>(k)];
      r.port = s.port;
      r.txt = browse->txt_blocks[i].c_str();
    }
    *count = n;
    return RUVO_OK;
  });
}

}  // extern "C"
