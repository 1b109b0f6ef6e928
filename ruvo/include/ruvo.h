/* The ruvo control library: mDNS/DNS-SD browsing and Dante device control
 * behind a flat C interface.
 *
 * Conventions:
 * - Handles are opaque and come in create/destroy pairs; destroy functions
 *   accept NULL and do nothing.
 * - Texts are NUL-terminated byte strings; texts passed in are copied.
 * - List functions take an array (may be NULL), its capacity in records and
 *   a pointer to a count. With a NULL array the count receives the total and
 *   nothing is written; otherwise the first min(total, capacity) records are
 *   written and that number is stored in the count.
 * - Text pointers inside returned browse records point into caches of the
 *   browse handle: valid until the next call of the same list function on
 *   the same handle, or until the handle is stopped.
 * - Results are 32-bit codes (RUVO_OK and the negative codes below); no
 *   failure and no exception crosses this interface.
 * - A browse handle is used by one thread at a time; calls that change a
 *   context (interface, service types, browse start/stop, destroy) are
 *   serialised by the caller. Device functions may run on several threads
 *   at once, one device handle per thread. */
#ifndef RUVO_H
#define RUVO_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

#define RUVO_OK 0
#define RUVO_ERR_ARGUMENT (-1)  /* null pointer, handle without context, malformed argument */
#define RUVO_ERR_CREATE (-2)    /* creating a context, browse handle or device handle failed */
#define RUVO_ERR_NO_REPLY (-3)  /* the device gave no reply */
#define RUVO_ERR_BROWSER (-4)   /* the mDNS browser did not start; see ruvo_context_last_socket_error */
#define RUVO_ERR_NOT_FOUND (-5) /* named device or requested endpoint not found */
#define RUVO_ERR_REPLY (-6)     /* reply too short, length field wrong, or not parsed */
#define RUVO_ERR_STATUS (-7)    /* the device answered with a failure status */
#define RUVO_ERR_INTERNAL (-99) /* unexpected failure inside a function that creates nothing */

typedef struct ruvo_context ruvo_context;
typedef struct ruvo_browse ruvo_browse;
typedef struct ruvo_device_handle ruvo_device_handle;

/* One browsed Dante device. */
typedef struct ruvo_device_info {
  const char* name;
  const char* host;         /* SRV target host */
  const char* manufacturer; /* TXT "mf", may be empty */
  const char* model;        /* TXT "md" (or "model"), may be empty */
  uint8_t ip[4];            /* network order, never 0.0.0.0 */
  uint16_t port;            /* control port, 4440 when none was announced */
  uint16_t second_port;     /* port of the second service, 0 when none */
  uint32_t reserved;        /* 0 */
} ruvo_device_info;

/* One browsed instance of a registered service type. */
typedef struct ruvo_service_info {
  const char* type;
  const char* instance; /* full instance name, ending with '.' */
  const char* host;     /* empty until an SRV arrived */
  uint8_t ip[4];        /* 0.0.0.0 until known */
  uint16_t port;        /* 0 until known */
  /* TXT block: per pair key '=' value NUL, then one more NUL; a single NUL
   * when the service has no TXT pairs. */
  const char* txt;
} ruvo_service_info;

typedef struct ruvo_channel_info {
  uint16_t number;
  int32_t is_rx; /* the listing flag as passed */
  char name[32];
  uint8_t reserved[32];
} ruvo_channel_info;

typedef struct ruvo_subscription_info {
  uint16_t rx_channel;
  char tx_channel[32];
  char tx_device[32];
  uint16_t status;      /* subscription status word */
  char status_text[48]; /* "0x%04X" */
} ruvo_subscription_info;

#define RUVO_ROUTE_DANTE 1 /* to a named Dante transmit channel */
#define RUVO_ROUTE_FLOW 2  /* fed by a flow found through the flow status */

typedef struct ruvo_active_route {
  uint16_t rx_channel;
  int32_t kind;
  char tx_channel[32];
  char tx_device[32];
  uint32_t address; /* IPv4, network order; 0 for RUVO_ROUTE_DANTE */
  uint16_t port;    /* 0 for RUVO_ROUTE_DANTE */
  uint32_t sample_rate;
} ruvo_active_route;

#define RUVO_ENDPOINT_UNICAST 1
#define RUVO_ENDPOINT_MULTICAST 2

typedef struct ruvo_audio_endpoint {
  uint32_t address; /* IPv4, network order */
  uint16_t port;
  uint32_t kind;          /* RUVO_ENDPOINT_UNICAST or RUVO_ENDPOINT_MULTICAST */
  uint32_t sample_rate;   /* Hz, 0 when not reported */
  uint32_t bit_depth;     /* 16, 24 or 32; 0 when not reported */
  uint16_t channel_count; /* 0 when not reported */
  uint64_t extra;         /* carried unchanged from the flow status */
} ruvo_audio_endpoint;

/* ---- Contexts: one per network interface ---- */

/* 0, RUVO_ERR_ARGUMENT (null out), RUVO_ERR_CREATE. */
int32_t ruvo_context_create(ruvo_context** out);
/* Stops the browser (joining its thread) and frees the context; stop every
 * browse handle of the context first. */
void ruvo_context_destroy(ruvo_context* ctx);
/* Binds the context to an interface (dotted IPv4 address or interface
 * name; NULL or "" = any); the browser uses it at its next start. */
int32_t ruvo_context_set_interface(ruvo_context* ctx, const char* interface);
/* Registers a service type such as "_http._tcp.local." (once); browsed from
 * the next browse query on. */
int32_t ruvo_context_add_service_type(ruvo_context* ctx, const char* type);
/* The system error number of the last failed browser start; 0 for NULL. */
int32_t ruvo_context_last_socket_error(const ruvo_context* ctx);

/* ---- Browsing ---- */

/* Starts the browser (shared by every browse handle of the context). 0,
 * RUVO_ERR_ARGUMENT, RUVO_ERR_BROWSER, RUVO_ERR_CREATE. */
int32_t ruvo_browse_start(ruvo_context* ctx, ruvo_browse** out);
/* Frees the handle; the stop of the last counted handle stops the browser. */
void ruvo_browse_stop(ruvo_browse* browse);
/* Waits until min_count devices are published or timeout_ms passed
 * (min_count 0 waits the whole time); 0 either way. */
int32_t ruvo_browse_wait(ruvo_browse* browse, uint64_t min_count, uint32_t timeout_ms);
/* Published devices, in byte order of the device key. */
int32_t ruvo_browse_list(ruvo_browse* browse, ruvo_device_info* out, size_t capacity, size_t* count);
/* Published instances of one service type, in byte order of the name. */
int32_t ruvo_browse_list_services(ruvo_browse* browse, const char* type, ruvo_service_info* out, size_t capacity,
                                  size_t* count);

/* ---- Devices ---- */

/* Opens a device by dotted IPv4 address (no traffic; a number above 255 gives
 * RUVO_ERR_ARGUMENT) or by its browsed name, ASCII case ignored (starts the
 * browser and waits up to 4 s: RUVO_ERR_BROWSER, RUVO_ERR_NOT_FOUND). */
int32_t ruvo_device_open(ruvo_context* ctx, const char* address_or_name, ruvo_device_handle** out);
void ruvo_device_close(ruvo_device_handle* device);
int32_t ruvo_device_get_sample_rate(ruvo_device_handle* device, uint32_t* sample_rate);
/* is_rx 0 lists transmit channels, otherwise receive channels. */
int32_t ruvo_device_list_channels(ruvo_device_handle* device, int32_t is_rx, ruvo_channel_info* out, size_t capacity,
                                  size_t* count);
/* Receive channels that carry a subscription. */
int32_t ruvo_device_list_subscriptions(ruvo_device_handle* device, ruvo_subscription_info* out, size_t capacity,
                                       size_t* count);
/* Every receive channel with a named subscription, and the flow of each
 * other one, in channel order. The flows are asked one exchange per channel;
 * a channel whose exchange gets no reply gives no route. Three such
 * exchanges in a row, or 10 s in all, end the asking: the channels left are
 * not asked, and their number goes to `unasked` (may be null). */
int32_t ruvo_device_list_active_routes(ruvo_device_handle* device, ruvo_active_route* out, size_t capacity,
                                       size_t* count, size_t* unasked);
/* The flow feeding one receive channel (channel 0: RUVO_ERR_ARGUMENT). */
int32_t ruvo_device_get_rx_flow_endpoint(ruvo_device_handle* device, uint32_t rx_channel, ruvo_audio_endpoint* out);
/* Subscribes a receive channel (below 256) to a transmit channel of a Dante
 * device; names of at most 31 bytes. */
int32_t ruvo_device_subscribe(ruvo_device_handle* device, uint32_t rx_channel, const char* tx_channel,
                              const char* tx_device);
/* Binds a receive channel to a foreign multicast flow; addresses as 4 bytes
 * in network order. */
int32_t ruvo_device_subscribe_foreign(ruvo_device_handle* device, uint32_t rx_channel, const uint8_t source[4],
                                      const uint8_t group[4], uint32_t port);
int32_t ruvo_device_unsubscribe(ruvo_device_handle* device, uint32_t rx_channel);
/* Finds the stream endpoint of a transmit channel: from the browsed channel
 * bundles, else through the receivers subscribed to it. */
int32_t ruvo_resolve_audio_endpoint(ruvo_context* ctx, const char* tx_device, const char* tx_channel,
                                    ruvo_audio_endpoint* out);

#ifdef __cplusplus
}
#endif
#endif
