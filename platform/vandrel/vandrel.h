// The services library's C interface. TessikStudio links libvandrel.so and
// calls only these seven operations; the stand-in here backs them with
// in-process queues. Texts are NUL-terminated UTF-8, JSON travels compact.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VANDREL_API __attribute__((visibility("default")))

// start: once, when the bridge subscriber is built.
VANDREL_API int vandrel_start(void);
// publish one event; the texts are lent for the call only; source may be "".
VANDREL_API int vandrel_publish(const char* source, const char* topic, const char* event,
                                const char* data);
// 0: no event, nothing written. Otherwise three texts, each freed with vandrel_free.
VANDREL_API int32_t vandrel_poll_event(char** topic, char** event, char** data);
// 0: nothing. Otherwise *method is set: non-empty = a request with params,
// empty = a response with result and error. Every non-null text is freed with vandrel_free.
VANDREL_API int32_t vandrel_poll_rpc(uint64_t* id, char** method, char** params, char** result,
                                     char** error);
// one RPC message from the program (request or response); texts lent for the call.
VANDREL_API int vandrel_send_rpc(uint64_t id, const char* method, const char* params,
                                 const char* result, const char* error);
// frees a text handed out by vandrel_poll_event or vandrel_poll_rpc.
VANDREL_API void vandrel_free(char* text);
// one log line: level 0 info, 1 warn, 2 error, 3 debug.
VANDREL_API int vandrel_log(int32_t level, const char* tag, const char* message);

#ifdef __cplusplus
}
#endif
