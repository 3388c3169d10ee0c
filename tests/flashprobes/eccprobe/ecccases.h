// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The flashtools authors
// Whole streams and the answer each must give, however it is split.
#pragma once

#include <string>

#include "../streamcase.h"
#include "nanddump.h"

namespace ecccases {

using namespace nanddump;

using Case = probecases::StreamCase;
using probecases::endToEnd;

// `dump` followed by the first `length` bytes of one more programmed record.
inline std::string cutShort(const std::vector<Page>& pages, std::size_t length) {
  // The tail is always a Hamming record with seed 99, whatever kinds `pages` holds. Keep `length`
  // between 1 and recordSize - 1: 0 or 2112 would leave a whole number of records and so no cut.
  // With two pages and pageSize - 1, the stream is 2 * 2112 + 2047 = 6271 bytes.
  return dump(pages) + record(Page::Hamming, 99).substr(0, length);
}

// The lambdas capture nothing, so they convert to the plain function pointer in StreamCase, and a
// stream is built only when a test calls it. A row without a fourth value runs in-process only.
// Status 5 wins over whatever the whole records gave: InconsistentThenCut would be 4 without its
// 1000 extra bytes.
inline const Case cases[] = {
    {"Empty", [] { return std::string(); }, 3},
    {"ErasedRecords", [] { return dump(repeat(Page::Erased, 3)); }, 3},
    {"OnlyDataOrOnlyOob",
     [] { return dump({Page::DataOnly, Page::OobOnly, Page::Erased, Page::DataOnly}); }, 3},
    {"Hamming", [] { return dump(repeat(Page::Hamming, 4)); }, 0},
    {"Bch8", [] { return dump(repeat(Page::Bch8, 4)); }, 1},
    {"Other", [] { return dump(repeat(Page::Other, 4)); }, 2},
    {"HammingAmongSkipped",
     [] {
       // Skipped records must leave the verdict as it was, before the first counted page as well
       // as after it: 3, then 0 at the second record, and still 0 after the fifth and sixth.
       return dump({Page::Erased, Page::Hamming, Page::Erased, Page::DataOnly, Page::Hamming,
                    Page::OobOnly});
     },
     0, endToEnd},
    {"Bch8AmongSkipped", [] { return dump({Page::OobOnly, Page::Bch8, Page::Erased, Page::Bch8}); },
     1},
    {"OtherAmongSkipped", [] { return dump({Page::Other, Page::DataOnly, Page::Other}); }, 2},
    {"HammingThenBch8", [] { return dump(repeat(Page::Hamming, 3) + repeat(Page::Bch8, 1)); }, 4},
    {"InconsistentStays",
     [] { return dump({Page::Hamming, Page::Bch8, Page::Hamming, Page::Hamming}); }, 4},
    {"OtherThenHamming", [] { return dump({Page::Other, Page::Hamming}); }, 4},
    {"Bch8ThenOther", [] { return dump({Page::Bch8, Page::Other, Page::Erased}); }, 4},
    // More records than one read of the program takes.
    {"ManyHamming", [] { return dump(repeat(Page::Hamming, 100)); }, 0},
    {"ManyHammingThenBch8", [] { return dump(repeat(Page::Hamming, 99) + repeat(Page::Bch8, 1)); },
     4, endToEnd},
    {"OneByte", [] { return std::string(1, '\xFF'); }, 5},
    {"EndsAfterOneByte", [] { return cutShort(repeat(Page::Hamming, 2), 1); }, 5},
    {"EndsInsidePage", [] { return cutShort(repeat(Page::Hamming, 2), pageSize - 1); }, 5},
    {"EndsAfterPageData", [] { return cutShort(repeat(Page::Hamming, 2), pageSize); }, 5},
    {"EndsOneIntoOob", [] { return cutShort(repeat(Page::Bch8, 2), pageSize + 1); }, 5, endToEnd},
    {"EndsOneBeforeRecordEnd", [] { return cutShort(repeat(Page::Other, 2), recordSize - 1); }, 5},
    {"ErasedThenCut", [] { return dump(repeat(Page::Erased, 2)) + std::string(100, '\xFF'); }, 5},
    {"InconsistentThenCut", [] { return cutShort({Page::Hamming, Page::Bch8}, 1000); }, 5},
    {"ManyThenCut", [] { return cutShort(repeat(Page::Bch8, 100), pageSize); }, 5},
};

}  // namespace ecccases
