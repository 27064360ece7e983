#pragma once
// The speech calls of the media binding: the G.729 Annex A codec over bcg729, the echo canceller
// and the noise suppressor over speexdsp. The library's exports forward to these.

#include <cstdint>

namespace qlterminal::media {

void* ql_g729a_init_encoder();
// 10 bytes written, or -1.
int ql_g729a_encoder(void* encoder, const std::int16_t* samples, std::uint8_t* bits);
void ql_g729a_destroy_encoder(void* encoder);
void* ql_g729a_init_decoder();
// 80 samples written, or -1.
int ql_g729a_decoder(void* decoder, const std::uint8_t* bits, std::int16_t* samples);
void ql_g729a_destroy_decoder(void* decoder);

void* ql_echocancel_init();
int ql_echocancel_do(void* canceller, std::int16_t* microphone, const std::int16_t* reference, int count);
void ql_echocancel_reset(void* canceller);
void ql_echocancel_destroy(void* canceller);

void* ql_denoise_init();
int ql_denoise_do(void* suppressor, std::int16_t* samples, int count);
void ql_denoise_destroy(void* suppressor);

}  // namespace qlterminal::media
