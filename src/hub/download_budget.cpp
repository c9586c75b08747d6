// The size cap and free-space checks of a download.
#include "hub/download_budget.h"

#include <fmt/format.h>

#include "platform/file_io.h"

namespace app_lib::hub {

Result<DownloadAllowance> DownloadAllowance::start(const DownloadBudget& budget,
                                                   const std::filesystem::path& folder,
                                                   std::optional<std::uint64_t> announced,
                                                   std::uint64_t have, std::string what) {
    if (announced && *announced > budget.max_bytes) {
        return fail("{} announces {} bytes, more than the {} it may have", what, *announced,
                    budget.max_bytes);
    }
    DownloadAllowance allowance(budget, folder, have, std::move(what));
    // With 1000 bytes announced and 300 there, 700 are to come. The min keeps the unsigned
    // subtraction from wrapping; an unknown size asks for 0, which tests only the reserve.
    const std::uint64_t to_come = announced ? *announced - std::min(have, *announced) : 0;
    if (auto fits = allowance.check_free_space(to_come); !fits) return fail(fits.error());
    return allowance;
}

DownloadAllowance::DownloadAllowance(const DownloadBudget& budget, std::filesystem::path folder,
                                     std::uint64_t written, std::string what)
    : budget_(budget),
      folder_(std::move(folder)),
      written_(written),
      next_check_(written + budget.recheck_every),
      what_(std::move(what)) {}

// Counts the bytes before the caller writes them. The total includes what a resumed download
// already had, so the cap holds for the whole body.
Status DownloadAllowance::admit(std::uint64_t bytes) {
    written_ += bytes;
    if (written_ > budget_.max_bytes) {
        return fail("{} is larger than the {} bytes it may have", what_, budget_.max_bytes);
    }
    if (written_ < next_check_) return {};
    // Counted from the present total, not the old mark, so a large chunk costs one check: at a
    // step of 64, passing the mark with 70 moves it to 134.
    next_check_ = written_ + budget_.recheck_every;
    return check_free_space(0);
}

Status DownloadAllowance::check_free_space(std::uint64_t still_to_come) {
    auto available =
        budget_.free_space ? budget_.free_space(folder_) : platform::available_disk_bytes(folder_);
    if (!available) return fail(available.error());
    // The first test guards the unsigned subtraction in the second. With 1000 available and 512
    // kept free, 488 bytes still fit and 489 do not.
    if (*available >= budget_.keep_free_bytes &&
        *available - budget_.keep_free_bytes >= still_to_come) {
        return {};
    }
    if (still_to_come > 0) {
        return fail(
            "not enough free disk space for {}: it needs {} bytes and {} stay free, but "
            "{} are available",
            what_, still_to_come, budget_.keep_free_bytes, *available);
    }
    return fail("stopped {}: the disk is almost full ({} bytes left)", what_, *available);
}

}  // namespace app_lib::hub
