/*
 * Turns a server's version number into one of the carried client sets or a refusal. Everything
 * rests on the table being sorted by rising major: the first match is then the nearest set,
 * front() the oldest and back() the newest. The one-argument chooseRelease feeds that table to the
 * two-argument one, and defaultRelease runs the same rule with version 0.
 */
#include "core/release_choice.h"

#include "carried_releases.h"

namespace pellowin {

std::span<const CarriedRelease> carriedReleases() { return kCarriedReleases; }

// Needs a table that is not empty: version 0 is then never refused, so the pointer is set.
const CarriedRelease& defaultRelease() { return *chooseRelease(0).release; }

const CarriedRelease& newestRelease() { return carriedReleases().back(); }

std::string serverVersionText(int serverVersion) {
    if (serverVersion <= 0) return "unknown";
    // From 10 on the number is major * 10000 + minor; before, three parts of
    // two digits each.
    if (serverVersion >= 100000)
        return std::to_string(serverVersion / 10000) + "." + std::to_string(serverVersion % 10000);
    // 90624 splits into 90624 / 10000 = 9, 906 % 100 = 6 and 90624 % 100 = 24.
    return std::to_string(serverVersion / 10000) + "." + std::to_string(serverVersion / 100 % 100) +
           "." + std::to_string(serverVersion % 100);
}

ReleaseChoice chooseRelease(int serverVersion, std::span<const CarriedRelease> carried) {
    ReleaseChoice choice;
    if (carried.empty()) {
        choice.refused = Error("this program carries no PostgreSQL client programs");
        return choice;
    }
    if (serverVersion <= 0) {
        // The oldest set stands in when `carried` has no kDefaultCarriedMajor, so `release` is not
        // left null.
        choice.release = &carried.front();
        for (const CarriedRelease& release : carried) {
            if (release.major == kDefaultCarriedMajor) choice.release = &release;
        }
        return choice;
    }
    // Before 10, the major is the first two parts (9.6); all of them are older
    // than every carried set.
    const int major = serverVersion >= 100000 ? serverVersion / 10000 : 0;
    // 150004 gives major 15; with 16 as the oldest set, the first entry already satisfies 16 >=
    // 15.
    for (const CarriedRelease& release : carried) {
        if (release.major >= major) {
            choice.release = &release;
            return choice;
        }
    }
    // Reached only when every carried major is below the server's; `release` stays null.
    const CarriedRelease& newest = carried.back();
    choice.refused = Error("the server runs PostgreSQL " + serverVersionText(serverVersion) +
                           ", newer than PostgreSQL " + newest.release +
                           ", the newest release this program carries; pg_dump " + newest.release +
                           " cannot back it up");
    return choice;
}

ReleaseChoice chooseRelease(int serverVersion) {
    return chooseRelease(serverVersion, carriedReleases());
}

std::string releaseChoiceNote(int serverVersion, const CarriedRelease& release) {
    return "server " + serverVersionText(serverVersion) + ": pg_dump " + release.release;
}

}  // namespace pellowin
