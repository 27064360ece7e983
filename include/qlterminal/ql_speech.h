/* Speech codec and filters for 8 kHz 16-bit mono audio: the G.729 Annex A encoder and decoder and
 * the echo canceller (the "_vc6" calls), and the noise suppressor (ql_denoise_*).
 *
 * A codec frame is 80 samples (10 ms) and 10 bytes of coded bits. The filters work on any count of
 * samples that is a multiple of 80. Handles are opaque and freed by their destroy call; a null
 * handle is refused with -1 (destroy calls ignore it). */
#ifndef QLTERMINAL_QL_SPEECH_H
#define QLTERMINAL_QL_SPEECH_H

#include <stdint.h>

#include "qlterminal/ql_export.h"

QL_BEGIN_DECLS

#define QL_G729A_FRAME_SAMPLES 80
#define QL_G729A_FRAME_BYTES 10

/* Encoder handle, or null when it cannot be made. */
QL_API void* ql_g729a_init_encoder_vc6(void);
/* Encodes 80 samples into 10 bytes. 10 (bytes written); -1 for a null argument. */
QL_API int32_t ql_g729a_encoder_vc6(void* encoder, const int16_t* samples, uint8_t* bits);
QL_API void ql_g729a_destroy_encoder_vc6(void* encoder);

/* Decoder handle, or null when it cannot be made. */
QL_API void* ql_g729a_init_decoder_vc6(void);
/* Decodes 10 bytes into 80 samples. 80 (samples written); -1 for a null argument. */
QL_API int32_t ql_g729a_decoder_vc6(void* decoder, const uint8_t* bits, int16_t* samples);
QL_API void ql_g729a_destroy_decoder_vc6(void* decoder);

/* Echo canceller: removes from the microphone samples (cleaned in place) the echo of the far-end
 * reference samples the speaker played. */
QL_API void* ql_echocancel_init_vc6(void);
/* 0; -1 for a null argument or a count that is not a positive multiple of 80. */
QL_API int32_t ql_echocancel_do_vc6(void* canceller, int16_t* microphone, const int16_t* reference, int32_t count);
/* Forgets what the canceller learned of the echo path. */
QL_API void ql_echocancel_reset_vc6(void* canceller);
QL_API void ql_echocancel_destroy_vc6(void* canceller);

/* Noise suppressor. */
QL_API void* ql_denoise_init(void);
/* Suppresses steady background noise in place. 0; -1 for a null argument or a count that is not a
 * positive multiple of 80. */
QL_API int32_t ql_denoise_do(void* suppressor, int16_t* samples, int32_t count);
QL_API void ql_denoise_destroy(void* suppressor);

QL_END_DECLS

#endif
