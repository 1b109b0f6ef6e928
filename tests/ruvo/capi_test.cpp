// The flat interface's argument checks: null handles and pointers give
// RUVO_ERR_ARGUMENT and touch nothing; destroy functions accept NULL. No
// call here starts a browser or sends anything.
#include <gtest/gtest.h>

#include "context.h"
#include "ruvo.h"

namespace {

// The first half passes a null context or handle, the second a valid context with a null output or
// text.
TEST(FlatInterface, NullArguments) {
  EXPECT_EQ(ruvo_context_create(nullptr), RUVO_ERR_ARGUMENT);
  // These three return nothing; the check is that they come back at all.
  ruvo_context_destroy(nullptr);
  ruvo_browse_stop(nullptr);
  ruvo_device_close(nullptr);
  EXPECT_EQ(ruvo_context_set_interface(nullptr, "x"), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_context_add_service_type(nullptr, "_http._tcp.local."), RUVO_ERR_ARGUMENT);
  // The result is an errno value, not a RUVO code, so a null context reads as "no error".
  EXPECT_EQ(ruvo_context_last_socket_error(nullptr), 0);
  ruvo_browse* b = nullptr;
  EXPECT_EQ(ruvo_browse_start(nullptr, &b), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_browse_wait(nullptr, 0, 10), RUVO_ERR_ARGUMENT);
  // A marker value: still 99 after both list calls, it shows that a refused call does not write to
  // its output.
  std::size_t count = 99;
  EXPECT_EQ(ruvo_browse_list(nullptr, nullptr, 0, &count), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_browse_list_services(nullptr, "_http._tcp.local.", nullptr, 0, &count), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(count, 99u);
  std::uint32_t rate = 0;
  EXPECT_EQ(ruvo_device_get_sample_rate(nullptr, &rate), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_list_subscriptions(nullptr, nullptr, 0, &count), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_list_active_routes(nullptr, nullptr, 0, &count, nullptr), RUVO_ERR_ARGUMENT);
  ruvo_audio_endpoint ep{};
  EXPECT_EQ(ruvo_resolve_audio_endpoint(nullptr, "d", "c", &ep), RUVO_ERR_ARGUMENT);

  ruvo_context* ctx = nullptr;
  ASSERT_EQ(ruvo_context_create(&ctx), RUVO_OK);
  EXPECT_EQ(ruvo_browse_start(ctx, nullptr), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_context_add_service_type(ctx, nullptr), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_resolve_audio_endpoint(ctx, "d", "c", nullptr), RUVO_ERR_ARGUMENT);
  // The refused start must neither count a handle nor leave a browser running.
  EXPECT_EQ(ctx->browse_count, 0);
  EXPECT_FALSE(ctx->browser.running());
  ruvo_context_destroy(ctx);
}

TEST(FlatInterface, ContextDefaultsAndSettings) {
  ruvo_context* ctx = nullptr;
  ASSERT_EQ(ruvo_context_create(&ctx), RUVO_OK);
  // With 2 retries a request is sent up to three times, so a silent device costs about 3 x 500 =
  // 1500 ms by default.
  EXPECT_EQ(ctx->client.timeout_ms, 500u);
  EXPECT_EQ(ctx->client.retries, 2);
  EXPECT_EQ(ctx->interface, "");
  ASSERT_EQ(ruvo_context_set_interface(ctx, "10.77.0.1"), RUVO_OK);
  EXPECT_EQ(ctx->interface, "10.77.0.1");
  // The setting is held in two places, for the browser and for the request client, and both have
  // to follow it.
  EXPECT_EQ(ctx->client.interface, "10.77.0.1");
  ASSERT_EQ(ruvo_context_set_interface(ctx, nullptr), RUVO_OK);  // any interface
  EXPECT_EQ(ctx->interface, "");
  EXPECT_EQ(ruvo_context_add_service_type(ctx, "_http._tcp.local."), RUVO_OK);
  EXPECT_EQ(ruvo_context_add_service_type(ctx, "_http._tcp.local."), RUVO_OK);
  EXPECT_EQ(ruvo_context_add_service_type(ctx, "_https._tcp.local."), RUVO_OK);
  // Adding a type again succeeds but stores nothing new; the order is that of the first adds.
  EXPECT_EQ(ctx->browser.state().extra_types, (std::vector<std::string>{"_http._tcp.local.", "_https._tcp.local."}));
  ruvo_context_destroy(ctx);
}

// Text that starts like an address is settled by parsing alone. A number over 255, or one too
// large for 32 bits, is refused at once instead of being looked up as a device name, which would
// start the browser.
TEST(FlatInterface, DeviceOpenedByAddressNeedsNoNetwork) {
  ruvo_context* ctx = nullptr;
  ASSERT_EQ(ruvo_context_create(&ctx), RUVO_OK);
  struct Case {
    const char* text;
    std::int32_t rc;
    std::array<std::uint8_t, 4> ip;
  } cases[] = {
      {"10.0.0.5", RUVO_OK, {10, 0, 0, 5}},
      {"10.0.0.5:4440", RUVO_OK, {10, 0, 0, 5}},  // anything after the fourth number is ignored
      {"192.168.1.300", RUVO_ERR_ARGUMENT, {}},
      {"999999999999.1.1.1", RUVO_ERR_ARGUMENT, {}},
      {"255.255.255.255", RUVO_OK, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    ruvo_device_handle* h = nullptr;
    EXPECT_EQ(ruvo_device_open(ctx, c.text, &h), c.rc) << c.text;
    if (c.rc != RUVO_OK) {
      EXPECT_EQ(h, nullptr);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->ip, c.ip) << c.text;
    // The name is the text as given, so the second case keeps its ":4440" here while the address
    // holds only the four numbers.
    EXPECT_EQ(h->name, c.text);
    EXPECT_EQ(h->port, 4440);
    EXPECT_EQ(h->host, "");
    EXPECT_EQ(h->second_port, 0);
    // A subscribe that is refused before sending needs no network either.
    EXPECT_EQ(ruvo_device_subscribe(h, 256, "a", "b"), RUVO_ERR_ARGUMENT);
    // The null output is refused, and so is channel 0 in its own right, as the flow endpoint test
    // in device_nstest.cpp shows.
    EXPECT_EQ(ruvo_device_get_rx_flow_endpoint(h, 0, nullptr), RUVO_ERR_ARGUMENT);
    ruvo_device_close(h);
  }
  // Checked after all cases, so neither the accepted nor the refused texts started a browser.
  EXPECT_FALSE(ctx->browser.running());
  ruvo_context_destroy(ctx);
}

}  // namespace
