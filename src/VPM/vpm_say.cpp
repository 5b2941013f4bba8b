// Voice prompts: this build has no phrases, voices or playback task, so nothing is spoken and the
// voice settings answer "no speech, no tones".

#include "VPM/vpm.h"

std::uint32_t vpm_say(std::uint8_t) {
    return 0;
}

std::uint8_t vpm_get_prompt_mode() {
    return 0;
}

void vpm_set_prompt_mode(std::uint8_t) {}

std::uint8_t vpm_get_tones_on() {
    return 0;
}

void vpm_set_tones_on(std::uint8_t) {}
