/*
 * Mixes one frame of channels down to two with fixed weights per channel count, where from four
 * channels up the rear sum is subtracted on the left and added on the right.
 */
#include "common_api/cdk/src/container/audio/stereo_downmix.h"

// Sums of channels are formed in single precision first; each product in
// double precision, the sum converted back to single precision.
void kq_stereo_downmix(const float* c, int channels, float* left, float* right)
{
    double l = 0, r = 0;
    switch (channels) {
    case 3:
        l = c[0];
        r = c[1];
        break;
    case 4: {
        float rear = c[2] + c[3];
        // The weights of each mixed layout add up to just under 1, so inputs within -1 to 1 stay
        // in that range: here 0.4142 + 2 * 0.29288 = 0.99996.
        l = 0.4142 * c[0] - 0.29288 * rear;
        r = 0.4142 * c[1] + 0.29288 * rear;
        break;
    }
    case 5: {
        float back = c[3] + c[4];
        l = 0.32037 * c[0] + 0.2265 * static_cast<float>(c[2] - back);
        r = 0.32037 * c[1] + 0.2265 * static_cast<float>(c[2] + c[3] + c[4]);
        break;
    }
    case 6: {
        // With six or more channels c[3] is left out and the rear pair moves to c[4] and c[5].
        float back = c[4] + c[5];
        l = 0.32037 * c[0] + 0.2265 * static_cast<float>(c[2] - back);
        r = 0.32037 * c[1] + 0.2265 * static_cast<float>(c[2] + c[4] + c[5]);
        break;
    }
    case 7: {
        float back = c[4] + c[5];
        l = 0.27614 * c[0] + 0.19525 * static_cast<float>(c[2] - back) + 0.13807 * c[6];
        r = 0.27614 * c[1] + 0.19525 * static_cast<float>(c[2] + c[4] + c[5]) + 0.13807 * c[6];
        break;
    }
    case 8: {
        float back = c[4] + c[5];
        float side = c[6] + c[7];
        l = 0.24264 * c[0] + 0.17157 * static_cast<float>(c[2] - back) - 0.12132 * side;
        r = 0.24264 * c[1] + 0.17157 * static_cast<float>(c[2] + c[4] + c[5]) + 0.12132 * side;
        break;
    }
    default:
        l = c[0];
        // A single channel goes to both sides, so c needs at least one value.
        r = channels > 1 ? c[1] : c[0];
        break;
    }
    *left = static_cast<float>(l);
    *right = static_cast<float>(r);
}
