// The clip table: for each voice language with a row, the base names of the files that make up
// each clip id (the file is the base name + ".WAV" in the voice's folder; "blank" is silence).
//
// The English rows are the reference layout. German, French, Italian and Spanish have their own
// recordings and words; the tens forms before a units digit and the final and non-final "one"
// are recorded as each language speaks them. Swedish, Danish, Dutch, Finnish and Norwegian keep
// their number grammar but name the English files: no recordings of their own are shipped.

#include "VPM/vpm_voice.h"

namespace {
// Builds the English row for the voice number passed in, which is all that differs between its
// uses. Spaces in an entry separate files and underscores do not: "approaching via_point" is
// approaching.WAV and via_point.WAV, while "at_end_of_road" is one file. Replacing one with the
// other changes which files vpm_load_clip looks for. Whole sentences are built from the same small
// words: id 103 opens seven files, in, five, point, one, kilometers, turn and right.
constexpr vpm_clip_row row_en(std::uint16_t voice) {
    // The place in the list is the clip id, and the numbers at the line ends are only comments: an
    // entry put in or taken out shifts each id after it, so every language row must change
    // together. The ordinals 2nd to 9th sit at ids 2 to 9, but 1st is at 0 because id 1 is the
    // test tone. That tone is one string from two literals, with eight names and four; the space
    // before the first closing quote keeps the eighth and ninth names apart. It needs twelve list
    // slots, the most of any entry.
    return vpm_clip_row{
        voice,
        {
            "1st", // 0
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec "
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec",           // 1: a 60-second test tone
            "2nd",                                               // 2
            "3rd",                                               // 3
            "4th",                                               // 4
            "5th",                                               // 5
            "6th",                                               // 6
            "7th",                                               // 7
            "8th",                                               // 8
            "9th",                                               // 9
            "blank",                                             // 10
            "blank",                                             // 11
            "blank",                                             // 12
            "blank",                                             // 13
            "blank",                                             // 14
            "blank",                                             // 15
            "blank",                                             // 16
            "blank",                                             // 17
            "blank",                                             // 18
            "blank",                                             // 19
            "blank",                                             // 20
            "blank",                                             // 21
            "blank",                                             // 22
            "blank",                                             // 23
            "blank",                                             // 24
            "blank",                                             // 25
            "blank",                                             // 26
            "blank",                                             // 27
            "blank",                                             // 28
            "blank",                                             // 29
            "blank",                                             // 30
            "blank",                                             // 31
            "blank",                                             // 32
            "blank",                                             // 33
            "blank",                                             // 34
            "blank",                                             // 35
            "blank",                                             // 36
            "blank",                                             // 37
            "blank",                                             // 38
            "blank",                                             // 39
            "blank",                                             // 40
            "blank",                                             // 41
            "blank",                                             // 42
            "blank",                                             // 43
            "blank",                                             // 44
            "blank",                                             // 45
            "blank",                                             // 46
            "blank",                                             // 47
            "blank",                                             // 48
            "blank",                                             // 49
            "blank",                                             // 50
            "blank",                                             // 51
            "blank",                                             // 52
            "blank",                                             // 53
            "and",                                               // 54
            "approaching destination",                           // 55
            "approaching via_point",                             // 56
            "e_fade space",                                      // 57
            "arrive at destination",                             // 58
            "arrive at via_point",                               // 59
            "arriving at destination",                           // 60
            "arriving at via_point",                             // 61
            "at",                                                // 62
            "at_end_of_road",                                    // 63
            "bat_pwr_low",                                       // 64
            "bear left",                                         // 65
            "bear right",                                        // 66
            "beep",                                              // 67
            "board ferry",                                       // 68
            "calculating",                                       // 69
            "click",                                             // 70
            "continue",                                          // 71
            "destination",                                       // 72
            "drive",                                             // 73
            "driving",                                           // 74
            "east",                                              // 75
            "eight",                                             // 76
            "eighteen",                                          // 77
            "eighty",                                            // 78
            "eighty",                                            // 79
            "eleven",                                            // 80
            "enter roundabout",                                  // 81
            "enter roundabout then take 2nd right",              // 82
            "exit",                                              // 83
            "exit left",                                         // 84
            "exit",                                              // 85
            "exit right",                                        // 86
            "ext_pwr_lost",                                      // 87
            "feet",                                              // 88
            "fifteen",                                           // 89
            "fifty",                                             // 90
            "fifty",                                             // 91
            "five",                                              // 92
            "five hundred",                                      // 93
            "forty",                                             // 94
            "forty",                                             // 95
            "four",                                              // 96
            "fourteen",                                          // 97
            "gps_is_off",                                        // 98
            "immediately",                                       // 99
            "incom_audio",                                       // 100
            "in one hundred meters turn left",                   // 101
            "in three hundred feet turn right",                  // 102
            "in five point one kilometers turn right",           // 103
            "in five point one miles turn right",                // 104
            "in",                                                // 105
            "keep left",                                         // 106
            "keep right",                                        // 107
            "kilometer",                                         // 108
            "kilometers",                                        // 109
            "leave ferry",                                       // 110
            "left",                                              // 111
            "lost_sat_rcpt",                                     // 112
            "make a u_turn",                                     // 113
            "merge",                                             // 114
            "meters",                                            // 115
            "mile",                                              // 116
            "miles",                                             // 117
            "msg_dd_fade_l space",                               // 118
            "next",                                              // 119
            "nine",                                              // 120
            "nineteen",                                          // 121
            "ninety",                                            // 122
            "ninety",                                            // 123
            "north",                                             // 124
            "northeast",                                         // 125
            "northwest",                                         // 126
            "hundred",                                           // 127
            "thousand",                                          // 128
            "off route",                                         // 129
            "msg_dd_fade_l space off route space recalculate",   // 130
            "msg_dd_fade_l space off route space recalculating", // 131
            "one",                                               // 132
            "one hundred",                                       // 133
            "one thousand",                                      // 134
            "one",                                               // 135
            "on left",                                           // 136
            "on right",                                          // 137
            "point",                                             // 138
            "blank",                                             // 139
            "blank",                                             // 140
            "blank",                                             // 141
            "ready_to_nav",                                      // 142
            "recalculate",                                       // 143
            "recalculating",                                     // 144
            "right",                                             // 145
            "searching_4_sats",                                  // 146
            "seven",                                             // 147
            "seventeen",                                         // 148
            "seventy",                                           // 149
            "seventy",                                           // 150
            "six",                                               // 151
            "sixteen",                                           // 152
            "sixty",                                             // 153
            "sixty",                                             // 154
            "south",                                             // 155
            "southeast",                                         // 156
            "southwest",                                         // 157
            "space",                                             // 158
            "cl_fade space",                                     // 159
            "straight ahead",                                    // 160
            "take",                                              // 161
            "take ramp ahead",                                   // 162
            "take ramp left",                                    // 163
            "take ramp right",                                   // 164
            "ten",                                               // 165
            "then",                                              // 166
            "then take",                                         // 167
            "thirteen",                                          // 168
            "thirty",                                            // 169
            "thirty",                                            // 170
            "three",                                             // 171
            "msg_dd_fade_l",                                     // 172
            "msg_ceg_l",                                         // 173
            "cl_fade",                                           // 174
            "e_fade",                                            // 175
            "to destination",                                    // 176
            "to the left",                                       // 177
            "to the right",                                      // 178
            "to via_point",                                      // 179
            "triple_beep",                                       // 180
            "turn",                                              // 181
            "turn left",                                         // 182
            "turn right",                                        // 183
            "turn sharply left",                                 // 184
            "turn sharply right",                                // 185
            "twelve",                                            // 186
            "twenty",                                            // 187
            "twenty",                                            // 188
            "two",                                               // 189
            "via_point",                                         // 190
            "west",                                              // 191
            "when possible",                                     // 192
            "zero",                                              // 193
        }};
}

// Builds the German row. Names spell umlauts and sharp s in plain letters, as in "fuenf", "zwoelf"
// and "dreissig", which suits vpm_load_clip: it widens a name byte by byte, so a UTF-8 umlaut
// would become two wrong characters and the file would not be found. Both ids of each tens pair
// name the same file, as German puts the units first: 21 is ein, und, zwanzig, that is id 135, id
// 54 and then 187 or 188. "eins" at id 132 is the form that ends a number.
constexpr vpm_clip_row row_de(std::uint16_t voice) {
    // Same id order as row_en, though the words are cut differently. Commands such as
    // "links_abbiegen" are one recording where English joins "turn" and "left", so id 101 opens
    // four files here and six in English. Units are in the form spoken after "in": id 109 is
    // "kilometern" and id 115 "metern", while id 108 keeps the singular "kilometer". Id 140 has a
    // word, "richtung", where the English row has "blank". "dreihundert" in id 102 and "strasse"
    // in id 82 have no id of their own, so those files serve a single entry.
    return vpm_clip_row{
        voice,
        {
            "erste", // 0
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec "
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec",                 // 1: a 60-second test tone
            "zweite",                                                  // 2
            "dritte",                                                  // 3
            "vierte",                                                  // 4
            "fuenfte",                                                 // 5
            "sechste",                                                 // 6
            "siebte",                                                  // 7
            "achte",                                                   // 8
            "neunte",                                                  // 9
            "blank",                                                   // 10
            "blank",                                                   // 11
            "blank",                                                   // 12
            "blank",                                                   // 13
            "blank",                                                   // 14
            "blank",                                                   // 15
            "blank",                                                   // 16
            "blank",                                                   // 17
            "blank",                                                   // 18
            "blank",                                                   // 19
            "blank",                                                   // 20
            "blank",                                                   // 21
            "blank",                                                   // 22
            "blank",                                                   // 23
            "blank",                                                   // 24
            "blank",                                                   // 25
            "blank",                                                   // 26
            "blank",                                                   // 27
            "blank",                                                   // 28
            "blank",                                                   // 29
            "blank",                                                   // 30
            "blank",                                                   // 31
            "blank",                                                   // 32
            "blank",                                                   // 33
            "blank",                                                   // 34
            "blank",                                                   // 35
            "blank",                                                   // 36
            "blank",                                                   // 37
            "blank",                                                   // 38
            "blank",                                                   // 39
            "blank",                                                   // 40
            "blank",                                                   // 41
            "blank",                                                   // 42
            "blank",                                                   // 43
            "blank",                                                   // 44
            "blank",                                                   // 45
            "blank",                                                   // 46
            "blank",                                                   // 47
            "blank",                                                   // 48
            "blank",                                                   // 49
            "blank",                                                   // 50
            "blank",                                                   // 51
            "blank",                                                   // 52
            "blank",                                                   // 53
            "und",                                                     // 54
            "ziel_in_kuerze_erreicht",                                 // 55
            "zwischenziel_in_kuerze_erreicht",                         // 56
            "e_fade space",                                            // 57
            "ziel_erreicht",                                           // 58
            "zwischenziel_erreicht",                                   // 59
            "sie_erreichen_ihr_ziel",                                  // 60
            "sie_erreichen_ihr_zwischenziel",                          // 61
            "bei",                                                     // 62
            "am_ende_der_strasse",                                     // 63
            "batterie_schwach",                                        // 64
            "halb_links",                                              // 65
            "halb_rechts",                                             // 66
            "beep",                                                    // 67
            "faehre_nehmen",                                           // 68
            "berechne_route",                                          // 69
            "click",                                                   // 70
            "weiterfahren",                                            // 71
            "ziel",                                                    // 72
            "fahren",                                                  // 73
            "fahrt",                                                   // 74
            "osten",                                                   // 75
            "acht",                                                    // 76
            "achtzehn",                                                // 77
            "achtzig",                                                 // 78
            "achtzig",                                                 // 79
            "elf",                                                     // 80
            "in_den_kreisverkehr_fahren",                              // 81
            "in_den_kreisverkehr_fahren dann zweite strasse rechts",   // 82
            "ausfahrt",                                                // 83
            "ausfahrt_links",                                          // 84
            "ausfahrt",                                                // 85
            "ausfahrt_rechts",                                         // 86
            "externe_stromversorgung_verloren",                        // 87
            "fuss",                                                    // 88
            "fuenfzehn",                                               // 89
            "fuenfzig",                                                // 90
            "fuenfzig",                                                // 91
            "fuenf",                                                   // 92
            "fuenfhundert",                                            // 93
            "vierzig",                                                 // 94
            "vierzig",                                                 // 95
            "vier",                                                    // 96
            "vierzehn",                                                // 97
            "gps_ist_aus",                                             // 98
            "sofort",                                                  // 99
            "audio_fehlt",                                             // 100
            "in einhundert metern links_abbiegen",                     // 101
            "in dreihundert fuss rechts_abbiegen",                     // 102
            "in fuenf komma eins kilometern rechts_abbiegen",          // 103
            "in fuenf komma eins meilen rechts_abbiegen",              // 104
            "in",                                                      // 105
            "links_halten",                                            // 106
            "rechts_halten",                                           // 107
            "kilometer",                                               // 108
            "kilometern",                                              // 109
            "faehre_verlassen",                                        // 110
            "links",                                                   // 111
            "satellitenempfang_verloren",                              // 112
            "wenden",                                                  // 113
            "einfaedeln",                                              // 114
            "metern",                                                  // 115
            "meile",                                                   // 116
            "meilen",                                                  // 117
            "msg_dd_fade_l space",                                     // 118
            "naechste",                                                // 119
            "neun",                                                    // 120
            "neunzehn",                                                // 121
            "neunzig",                                                 // 122
            "neunzig",                                                 // 123
            "norden",                                                  // 124
            "nordosten",                                               // 125
            "nordwesten",                                              // 126
            "hundert",                                                 // 127
            "tausend",                                                 // 128
            "route_verlassen",                                         // 129
            "msg_dd_fade_l space route_verlassen space neu_berechnen", // 130
            "msg_dd_fade_l space route_verlassen space route_wird_neu_berechnet", // 131
            "eins",                                                               // 132
            "einhundert",                                                         // 133
            "eintausend",                                                         // 134
            "ein",                                                                // 135
            "links",                                                              // 136
            "rechts",                                                             // 137
            "komma",                                                              // 138
            "blank",                                                              // 139
            "richtung",                                                           // 140
            "blank",                                                              // 141
            "bereit_zur_navigation",                                              // 142
            "neu_berechnen",                                                      // 143
            "route_wird_neu_berechnet",                                           // 144
            "rechts",                                                             // 145
            "suche_satelliten",                                                   // 146
            "sieben",                                                             // 147
            "siebzehn",                                                           // 148
            "siebzig",                                                            // 149
            "siebzig",                                                            // 150
            "sechs",                                                              // 151
            "sechzehn",                                                           // 152
            "sechzig",                                                            // 153
            "sechzig",                                                            // 154
            "sueden",                                                             // 155
            "suedosten",                                                          // 156
            "suedwesten",                                                         // 157
            "space",                                                              // 158
            "cl_fade space",                                                      // 159
            "geradeaus",                                                          // 160
            "nehmen_sie",                                                         // 161
            "auffahrt_geradeaus",                                                 // 162
            "auffahrt_links",                                                     // 163
            "auffahrt_rechts",                                                    // 164
            "zehn",                                                               // 165
            "dann",                                                               // 166
            "dann nehmen_sie",                                                    // 167
            "dreizehn",                                                           // 168
            "dreissig",                                                           // 169
            "dreissig",                                                           // 170
            "drei",                                                               // 171
            "msg_dd_fade_l",                                                      // 172
            "msg_ceg_l",                                                          // 173
            "cl_fade",                                                            // 174
            "e_fade",                                                             // 175
            "zum_ziel",                                                           // 176
            "nach_links",                                                         // 177
            "nach_rechts",                                                        // 178
            "zum_zwischenziel",                                                   // 179
            "triple_beep",                                                        // 180
            "abbiegen",                                                           // 181
            "links_abbiegen",                                                     // 182
            "rechts_abbiegen",                                                    // 183
            "scharf_links_abbiegen",                                              // 184
            "scharf_rechts_abbiegen",                                             // 185
            "zwoelf",                                                             // 186
            "zwanzig",                                                            // 187
            "zwanzig",                                                            // 188
            "zwei",                                                               // 189
            "zwischenziel",                                                       // 190
            "westen",                                                             // 191
            "wenn_moeglich",                                                      // 192
            "null",                                                               // 193
        }};
}

// Builds the French row. Seventy and ninety have no word of their own: ids 149 and 150 say
// "soixante", like sixty at 153 and 154, and ids 122 and 123 say "quatre_vingt", like id 79.
// Played alone they give the wrong number, so a word from ten to nineteen has to follow: 75 is id
// 149 or 150 and then id 89, "soixante quinze", and 92 is id 122 or 123 and then id 186,
// "quatre_vingt douze". Eighty is "quatre_vingts" at id 78 and loses its s at id 79, as in
// "quatre_vingt un".
constexpr vpm_clip_row row_fr(std::uint16_t voice) {
    // Same id order as row_en. French says no "one" before hundred or thousand, so ids 127 and 133
    // are both "cent" and ids 128 and 134 both "mille". Some files are named by one entry only:
    // the plural "cents" in id 102, and "la_2eme" and "a_droite" in id 82, which is not built from
    // the "deuxieme" of id 2. Removing such a file as having no id of its own would leave a hole
    // in that sentence, since vpm_load_clip skips a missing file without a log line. Ids 132 and
    // 135 share the one recording "un".
    return vpm_clip_row{
        voice,
        {
            "premiere", // 0
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec "
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec",                // 1: a 60-second test tone
            "deuxieme",                                               // 2
            "troisieme",                                              // 3
            "quatrieme",                                              // 4
            "cinquieme",                                              // 5
            "sixieme",                                                // 6
            "septieme",                                               // 7
            "huitieme",                                               // 8
            "neuvieme",                                               // 9
            "blank",                                                  // 10
            "blank",                                                  // 11
            "blank",                                                  // 12
            "blank",                                                  // 13
            "blank",                                                  // 14
            "blank",                                                  // 15
            "blank",                                                  // 16
            "blank",                                                  // 17
            "blank",                                                  // 18
            "blank",                                                  // 19
            "blank",                                                  // 20
            "blank",                                                  // 21
            "blank",                                                  // 22
            "blank",                                                  // 23
            "blank",                                                  // 24
            "blank",                                                  // 25
            "blank",                                                  // 26
            "blank",                                                  // 27
            "blank",                                                  // 28
            "blank",                                                  // 29
            "blank",                                                  // 30
            "blank",                                                  // 31
            "blank",                                                  // 32
            "blank",                                                  // 33
            "blank",                                                  // 34
            "blank",                                                  // 35
            "blank",                                                  // 36
            "blank",                                                  // 37
            "blank",                                                  // 38
            "blank",                                                  // 39
            "blank",                                                  // 40
            "blank",                                                  // 41
            "blank",                                                  // 42
            "blank",                                                  // 43
            "blank",                                                  // 44
            "blank",                                                  // 45
            "blank",                                                  // 46
            "blank",                                                  // 47
            "blank",                                                  // 48
            "blank",                                                  // 49
            "blank",                                                  // 50
            "blank",                                                  // 51
            "blank",                                                  // 52
            "blank",                                                  // 53
            "et",                                                     // 54
            "vous_approchez_de_la_destination",                       // 55
            "vous_approchez_de_l_etape",                              // 56
            "e_fade space",                                           // 57
            "vous_etes_arrive",                                       // 58
            "etape_atteinte",                                         // 59
            "vous_arrivez_a_destination",                             // 60
            "vous_arrivez_a_l_etape",                                 // 61
            "a",                                                      // 62
            "au_bout_de_la_route",                                    // 63
            "batterie_faible",                                        // 64
            "serrez_a_gauche",                                        // 65
            "serrez_a_droite",                                        // 66
            "beep",                                                   // 67
            "prenez_le_ferry",                                        // 68
            "calcul_en_cours",                                        // 69
            "click",                                                  // 70
            "continuez",                                              // 71
            "destination",                                            // 72
            "roulez",                                                 // 73
            "vous_roulez",                                            // 74
            "est",                                                    // 75
            "huit",                                                   // 76
            "dix_huit",                                               // 77
            "quatre_vingts",                                          // 78
            "quatre_vingt",                                           // 79
            "onze",                                                   // 80
            "entrez_dans_le_rond_point",                              // 81
            "entrez_dans_le_rond_point puis prenez la_2eme a_droite", // 82
            "sortie",                                                 // 83
            "sortie_a_gauche",                                        // 84
            "sortie",                                                 // 85
            "sortie_a_droite",                                        // 86
            "alimentation_externe_perdue",                            // 87
            "pieds",                                                  // 88
            "quinze",                                                 // 89
            "cinquante",                                              // 90
            "cinquante",                                              // 91
            "cinq",                                                   // 92
            "cinq cent",                                              // 93
            "quarante",                                               // 94
            "quarante",                                               // 95
            "quatre",                                                 // 96
            "quatorze",                                               // 97
            "gps_eteint",                                             // 98
            "immediatement",                                          // 99
            "audio_incomplet",                                        // 100
            "dans cent metres tournez_a_gauche",                      // 101
            "dans trois cents pieds tournez_a_droite",                // 102
            "dans cinq virgule un kilometres tournez_a_droite",       // 103
            "dans cinq virgule un miles tournez_a_droite",            // 104
            "dans",                                                   // 105
            "restez_a_gauche",                                        // 106
            "restez_a_droite",                                        // 107
            "kilometre",                                              // 108
            "kilometres",                                             // 109
            "quittez_le_ferry",                                       // 110
            "gauche",                                                 // 111
            "reception_satellite_perdue",                             // 112
            "faites_demi_tour",                                       // 113
            "inserez_vous",                                           // 114
            "metres",                                                 // 115
            "mile",                                                   // 116
            "miles",                                                  // 117
            "msg_dd_fade_l space",                                    // 118
            "suivante",                                               // 119
            "neuf",                                                   // 120
            "dix_neuf",                                               // 121
            "quatre_vingt",                                           // 122
            "quatre_vingt",                                           // 123
            "nord",                                                   // 124
            "nord_est",                                               // 125
            "nord_ouest",                                             // 126
            "cent",                                                   // 127
            "mille",                                                  // 128
            "hors_itineraire",                                        // 129
            "msg_dd_fade_l space hors_itineraire space recalculer",   // 130
            "msg_dd_fade_l space hors_itineraire space recalcul",     // 131
            "un",                                                     // 132
            "cent",                                                   // 133
            "mille",                                                  // 134
            "un",                                                     // 135
            "sur_la_gauche",                                          // 136
            "sur_la_droite",                                          // 137
            "virgule",                                                // 138
            "blank",                                                  // 139
            "direction",                                              // 140
            "blank",                                                  // 141
            "pret_a_naviguer",                                        // 142
            "recalculer",                                             // 143
            "recalcul",                                               // 144
            "droite",                                                 // 145
            "recherche_satellites",                                   // 146
            "sept",                                                   // 147
            "dix_sept",                                               // 148
            "soixante",                                               // 149
            "soixante",                                               // 150
            "six",                                                    // 151
            "seize",                                                  // 152
            "soixante",                                               // 153
            "soixante",                                               // 154
            "sud",                                                    // 155
            "sud_est",                                                // 156
            "sud_ouest",                                              // 157
            "space",                                                  // 158
            "cl_fade space",                                          // 159
            "tout_droit",                                             // 160
            "prenez",                                                 // 161
            "prenez_la_bretelle",                                     // 162
            "bretelle_a_gauche",                                      // 163
            "bretelle_a_droite",                                      // 164
            "dix",                                                    // 165
            "puis",                                                   // 166
            "puis prenez",                                            // 167
            "treize",                                                 // 168
            "trente",                                                 // 169
            "trente",                                                 // 170
            "trois",                                                  // 171
            "msg_dd_fade_l",                                          // 172
            "msg_ceg_l",                                              // 173
            "cl_fade",                                                // 174
            "e_fade",                                                 // 175
            "vers_la_destination",                                    // 176
            "vers_la_gauche",                                         // 177
            "vers_la_droite",                                         // 178
            "vers_l_etape",                                           // 179
            "triple_beep",                                            // 180
            "tournez",                                                // 181
            "tournez_a_gauche",                                       // 182
            "tournez_a_droite",                                       // 183
            "tournez_franchement_a_gauche",                           // 184
            "tournez_franchement_a_droite",                           // 185
            "douze",                                                  // 186
            "vingt",                                                  // 187
            "vingt",                                                  // 188
            "deux",                                                   // 189
            "etape",                                                  // 190
            "ouest",                                                  // 191
            "des_que_possible",                                       // 192
            "zero",                                                   // 193
        }};
}

// Builds the Italian row. The second id of each tens pair is a stem without its last vowel, meant
// to run into the next word: "vent" at id 188 and "uno" at id 132 make ventuno, and "ottant" at id
// 79 with "otto" at id 76 makes ottantotto. A stem is not a word when played alone, so the two ids
// of a pair cannot be exchanged: a bare twenty is "venti" at id 187. The stems are files of their
// own, vent.WAV beside venti.WAV, and a voice folder needs both.
constexpr vpm_clip_row row_it(std::uint16_t voice) {
    // Same id order as row_en. Thousand changes its word in the plural: id 134 is "mille" for
    // exactly one thousand, and id 128 is "mila" for use after a digit, so 2000 is id 189 and then
    // id 128, "due mila". Hundred does not change, and ids 127 and 133 are both "cento". Id 93 is
    // the single file "cinquecento", where English joins "five" and "hundred". Mile is irregular,
    // "miglio" at id 116 and "miglia" at id 117. "trecento" in id 102 and "la_seconda" in id 82
    // occur in no other entry.
    return vpm_clip_row{
        voice,
        {
            "prima", // 0
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec "
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec",                // 1: a 60-second test tone
            "seconda",                                                // 2
            "terza",                                                  // 3
            "quarta",                                                 // 4
            "quinta",                                                 // 5
            "sesta",                                                  // 6
            "settima",                                                // 7
            "ottava",                                                 // 8
            "nona",                                                   // 9
            "blank",                                                  // 10
            "blank",                                                  // 11
            "blank",                                                  // 12
            "blank",                                                  // 13
            "blank",                                                  // 14
            "blank",                                                  // 15
            "blank",                                                  // 16
            "blank",                                                  // 17
            "blank",                                                  // 18
            "blank",                                                  // 19
            "blank",                                                  // 20
            "blank",                                                  // 21
            "blank",                                                  // 22
            "blank",                                                  // 23
            "blank",                                                  // 24
            "blank",                                                  // 25
            "blank",                                                  // 26
            "blank",                                                  // 27
            "blank",                                                  // 28
            "blank",                                                  // 29
            "blank",                                                  // 30
            "blank",                                                  // 31
            "blank",                                                  // 32
            "blank",                                                  // 33
            "blank",                                                  // 34
            "blank",                                                  // 35
            "blank",                                                  // 36
            "blank",                                                  // 37
            "blank",                                                  // 38
            "blank",                                                  // 39
            "blank",                                                  // 40
            "blank",                                                  // 41
            "blank",                                                  // 42
            "blank",                                                  // 43
            "blank",                                                  // 44
            "blank",                                                  // 45
            "blank",                                                  // 46
            "blank",                                                  // 47
            "blank",                                                  // 48
            "blank",                                                  // 49
            "blank",                                                  // 50
            "blank",                                                  // 51
            "blank",                                                  // 52
            "blank",                                                  // 53
            "e",                                                      // 54
            "in_prossimita_della_destinazione",                       // 55
            "in_prossimita_della_tappa",                              // 56
            "e_fade space",                                           // 57
            "destinazione_raggiunta",                                 // 58
            "tappa_raggiunta",                                        // 59
            "arrivo_a_destinazione",                                  // 60
            "arrivo_alla_tappa",                                      // 61
            "a",                                                      // 62
            "alla_fine_della_strada",                                 // 63
            "batteria_scarica",                                       // 64
            "tenersi_a_sinistra",                                     // 65
            "tenersi_a_destra",                                       // 66
            "beep",                                                   // 67
            "imbarcarsi_sul_traghetto",                               // 68
            "calcolo_in_corso",                                       // 69
            "click",                                                  // 70
            "proseguire",                                             // 71
            "destinazione",                                           // 72
            "guidare",                                                // 73
            "in_viaggio",                                             // 74
            "est",                                                    // 75
            "otto",                                                   // 76
            "diciotto",                                               // 77
            "ottanta",                                                // 78
            "ottant",                                                 // 79
            "undici",                                                 // 80
            "entrare_nella_rotonda",                                  // 81
            "entrare_nella_rotonda poi prendere la_seconda a_destra", // 82
            "uscita",                                                 // 83
            "uscita_a_sinistra",                                      // 84
            "uscita",                                                 // 85
            "uscita_a_destra",                                        // 86
            "alimentazione_esterna_persa",                            // 87
            "piedi",                                                  // 88
            "quindici",                                               // 89
            "cinquanta",                                              // 90
            "cinquant",                                               // 91
            "cinque",                                                 // 92
            "cinquecento",                                            // 93
            "quaranta",                                               // 94
            "quarant",                                                // 95
            "quattro",                                                // 96
            "quattordici",                                            // 97
            "gps_spento",                                             // 98
            "subito",                                                 // 99
            "audio_incompleto",                                       // 100
            "tra cento metri svoltare_a_sinistra",                    // 101
            "tra trecento piedi svoltare_a_destra",                   // 102
            "tra cinque virgola uno chilometri svoltare_a_destra",    // 103
            "tra cinque virgola uno miglia svoltare_a_destra",        // 104
            "tra",                                                    // 105
            "mantenere_la_sinistra",                                  // 106
            "mantenere_la_destra",                                    // 107
            "chilometro",                                             // 108
            "chilometri",                                             // 109
            "sbarcare_dal_traghetto",                                 // 110
            "sinistra",                                               // 111
            "segnale_satellitare_perso",                              // 112
            "fare_inversione",                                        // 113
            "immettersi",                                             // 114
            "metri",                                                  // 115
            "miglio",                                                 // 116
            "miglia",                                                 // 117
            "msg_dd_fade_l space",                                    // 118
            "prossima",                                               // 119
            "nove",                                                   // 120
            "diciannove",                                             // 121
            "novanta",                                                // 122
            "novant",                                                 // 123
            "nord",                                                   // 124
            "nord_est",                                               // 125
            "nord_ovest",                                             // 126
            "cento",                                                  // 127
            "mila",                                                   // 128
            "fuori_percorso",                                         // 129
            "msg_dd_fade_l space fuori_percorso space ricalcolare",   // 130
            "msg_dd_fade_l space fuori_percorso space ricalcolo",     // 131
            "uno",                                                    // 132
            "cento",                                                  // 133
            "mille",                                                  // 134
            "un",                                                     // 135
            "sulla_sinistra",                                         // 136
            "sulla_destra",                                           // 137
            "virgola",                                                // 138
            "blank",                                                  // 139
            "direzione",                                              // 140
            "blank",                                                  // 141
            "pronto_alla_navigazione",                                // 142
            "ricalcolare",                                            // 143
            "ricalcolo",                                              // 144
            "destra",                                                 // 145
            "ricerca_satelliti",                                      // 146
            "sette",                                                  // 147
            "diciassette",                                            // 148
            "settanta",                                               // 149
            "settant",                                                // 150
            "sei",                                                    // 151
            "sedici",                                                 // 152
            "sessanta",                                               // 153
            "sessant",                                                // 154
            "sud",                                                    // 155
            "sud_est",                                                // 156
            "sud_ovest",                                              // 157
            "space",                                                  // 158
            "cl_fade space",                                          // 159
            "sempre_dritto",                                          // 160
            "prendere",                                               // 161
            "prendere_la_rampa",                                      // 162
            "rampa_a_sinistra",                                       // 163
            "rampa_a_destra",                                         // 164
            "dieci",                                                  // 165
            "poi",                                                    // 166
            "poi prendere",                                           // 167
            "tredici",                                                // 168
            "trenta",                                                 // 169
            "trent",                                                  // 170
            "tre",                                                    // 171
            "msg_dd_fade_l",                                          // 172
            "msg_ceg_l",                                              // 173
            "cl_fade",                                                // 174
            "e_fade",                                                 // 175
            "verso_la_destinazione",                                  // 176
            "verso_sinistra",                                         // 177
            "verso_destra",                                           // 178
            "verso_la_tappa",                                         // 179
            "triple_beep",                                            // 180
            "svoltare",                                               // 181
            "svoltare_a_sinistra",                                    // 182
            "svoltare_a_destra",                                      // 183
            "svoltare_decisamente_a_sinistra",                        // 184
            "svoltare_decisamente_a_destra",                          // 185
            "dodici",                                                 // 186
            "venti",                                                  // 187
            "vent",                                                   // 188
            "due",                                                    // 189
            "tappa",                                                  // 190
            "ovest",                                                  // 191
            "appena_possibile",                                       // 192
            "zero",                                                   // 193
        }};
}

// Builds the Spanish row. From thirty up the tens before a units digit take a joining "and", so
// the second id of those pairs names two files: 35 is id 170 and then id 92, which opens treinta,
// y2 and cinco. Such a tens word takes two slots of the clip list, not one. The joining word is
// the file "y2", apart from the plain "y" of id 54. Twenty is the exception, with the single stem
// "veinti" at id 188: 25 is "veinti cinco", and a bare twenty is "veinte" at id 187.
constexpr vpm_clip_row row_es(std::uint16_t voice) {
    // Same id order as row_en. Hundred has two forms: "cien" at id 133 for exactly one hundred and
    // "cientos" at id 127 for use after a digit; 500 is irregular and is the whole word
    // "quinientos" at id 93. Thousand is "mil" at both 128 and 134. Bear and keep share their
    // recordings, so ids 65 and 106 name one file, as do 66 and 107, and a new recording changes
    // both. Id 71 is spelled "continue" as in English, but the file is taken from this voice's own
    // folder, so the two do not clash.
    return vpm_clip_row{
        voice,
        {
            "primera", // 0
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec "
            "1khz_5sec 1khz_5sec 1khz_5sec 1khz_5sec",                // 1: a 60-second test tone
            "segunda",                                                // 2
            "tercera",                                                // 3
            "cuarta",                                                 // 4
            "quinta",                                                 // 5
            "sexta",                                                  // 6
            "septima",                                                // 7
            "octava",                                                 // 8
            "novena",                                                 // 9
            "blank",                                                  // 10
            "blank",                                                  // 11
            "blank",                                                  // 12
            "blank",                                                  // 13
            "blank",                                                  // 14
            "blank",                                                  // 15
            "blank",                                                  // 16
            "blank",                                                  // 17
            "blank",                                                  // 18
            "blank",                                                  // 19
            "blank",                                                  // 20
            "blank",                                                  // 21
            "blank",                                                  // 22
            "blank",                                                  // 23
            "blank",                                                  // 24
            "blank",                                                  // 25
            "blank",                                                  // 26
            "blank",                                                  // 27
            "blank",                                                  // 28
            "blank",                                                  // 29
            "blank",                                                  // 30
            "blank",                                                  // 31
            "blank",                                                  // 32
            "blank",                                                  // 33
            "blank",                                                  // 34
            "blank",                                                  // 35
            "blank",                                                  // 36
            "blank",                                                  // 37
            "blank",                                                  // 38
            "blank",                                                  // 39
            "blank",                                                  // 40
            "blank",                                                  // 41
            "blank",                                                  // 42
            "blank",                                                  // 43
            "blank",                                                  // 44
            "blank",                                                  // 45
            "blank",                                                  // 46
            "blank",                                                  // 47
            "blank",                                                  // 48
            "blank",                                                  // 49
            "blank",                                                  // 50
            "blank",                                                  // 51
            "blank",                                                  // 52
            "blank",                                                  // 53
            "y",                                                      // 54
            "aproximandose_al_destino",                               // 55
            "aproximandose_a_la_parada",                              // 56
            "e_fade space",                                           // 57
            "ha_llegado_al_destino",                                  // 58
            "ha_llegado_a_la_parada",                                 // 59
            "llegando_al_destino",                                    // 60
            "llegando_a_la_parada",                                   // 61
            "en",                                                     // 62
            "al_final_de_la_calle",                                   // 63
            "bateria_baja",                                           // 64
            "mantengase_a_la_izquierda",                              // 65
            "mantengase_a_la_derecha",                                // 66
            "beep",                                                   // 67
            "tome_el_ferry",                                          // 68
            "calculando",                                             // 69
            "click",                                                  // 70
            "continue",                                               // 71
            "destino",                                                // 72
            "conduzca",                                               // 73
            "conduciendo",                                            // 74
            "este",                                                   // 75
            "ocho",                                                   // 76
            "dieciocho",                                              // 77
            "ochenta",                                                // 78
            "ochenta y2",                                             // 79
            "once",                                                   // 80
            "entre_en_la_rotonda",                                    // 81
            "entre_en_la_rotonda luego tome la_segunda a_la_derecha", // 82
            "salida",                                                 // 83
            "salida_a_la_izquierda",                                  // 84
            "salida",                                                 // 85
            "salida_a_la_derecha",                                    // 86
            "alimentacion_externa_perdida",                           // 87
            "pies",                                                   // 88
            "quince",                                                 // 89
            "cincuenta",                                              // 90
            "cincuenta y2",                                           // 91
            "cinco",                                                  // 92
            "quinientos",                                             // 93
            "cuarenta",                                               // 94
            "cuarenta y2",                                            // 95
            "cuatro",                                                 // 96
            "catorce",                                                // 97
            "gps_apagado",                                            // 98
            "inmediatamente",                                         // 99
            "audio_incompleto",                                       // 100
            "en cien metros gire_a_la_izquierda",                     // 101
            "en trescientos pies gire_a_la_derecha",                  // 102
            "en cinco coma uno kilometros gire_a_la_derecha",         // 103
            "en cinco coma uno millas gire_a_la_derecha",             // 104
            "en",                                                     // 105
            "mantengase_a_la_izquierda",                              // 106
            "mantengase_a_la_derecha",                                // 107
            "kilometro",                                              // 108
            "kilometros",                                             // 109
            "salga_del_ferry",                                        // 110
            "izquierda",                                              // 111
            "recepcion_de_satelites_perdida",                         // 112
            "de_la_vuelta",                                           // 113
            "incorporese",                                            // 114
            "metros",                                                 // 115
            "milla",                                                  // 116
            "millas",                                                 // 117
            "msg_dd_fade_l space",                                    // 118
            "siguiente",                                              // 119
            "nueve",                                                  // 120
            "diecinueve",                                             // 121
            "noventa",                                                // 122
            "noventa y2",                                             // 123
            "norte",                                                  // 124
            "noreste",                                                // 125
            "noroeste",                                               // 126
            "cientos",                                                // 127
            "mil",                                                    // 128
            "fuera_de_ruta",                                          // 129
            "msg_dd_fade_l space fuera_de_ruta space recalcular",     // 130
            "msg_dd_fade_l space fuera_de_ruta space recalculando",   // 131
            "uno",                                                    // 132
            "cien",                                                   // 133
            "mil",                                                    // 134
            "un",                                                     // 135
            "a_la_izquierda",                                         // 136
            "a_la_derecha",                                           // 137
            "coma",                                                   // 138
            "blank",                                                  // 139
            "direccion",                                              // 140
            "blank",                                                  // 141
            "listo_para_navegar",                                     // 142
            "recalcular",                                             // 143
            "recalculando",                                           // 144
            "derecha",                                                // 145
            "buscando_satelites",                                     // 146
            "siete",                                                  // 147
            "diecisiete",                                             // 148
            "setenta",                                                // 149
            "setenta y2",                                             // 150
            "seis",                                                   // 151
            "dieciseis",                                              // 152
            "sesenta",                                                // 153
            "sesenta y2",                                             // 154
            "sur",                                                    // 155
            "sureste",                                                // 156
            "suroeste",                                               // 157
            "space",                                                  // 158
            "cl_fade space",                                          // 159
            "todo_recto",                                             // 160
            "tome",                                                   // 161
            "tome_la_rampa",                                          // 162
            "rampa_a_la_izquierda",                                   // 163
            "rampa_a_la_derecha",                                     // 164
            "diez",                                                   // 165
            "luego",                                                  // 166
            "luego tome",                                             // 167
            "trece",                                                  // 168
            "treinta",                                                // 169
            "treinta y2",                                             // 170
            "tres",                                                   // 171
            "msg_dd_fade_l",                                          // 172
            "msg_ceg_l",                                              // 173
            "cl_fade",                                                // 174
            "e_fade",                                                 // 175
            "hacia_el_destino",                                       // 176
            "hacia_la_izquierda",                                     // 177
            "hacia_la_derecha",                                       // 178
            "hacia_la_parada",                                        // 179
            "triple_beep",                                            // 180
            "gire",                                                   // 181
            "gire_a_la_izquierda",                                    // 182
            "gire_a_la_derecha",                                      // 183
            "gire_completamente_a_la_izquierda",                      // 184
            "gire_completamente_a_la_derecha",                        // 185
            "doce",                                                   // 186
            "veinte",                                                 // 187
            "veinti",                                                 // 188
            "dos",                                                    // 189
            "parada",                                                 // 190
            "oeste",                                                  // 191
            "cuando_sea_posible",                                     // 192
            "cero",                                                   // 193
        }};
}

} // namespace

// The number passed to each call is the voice number, and the order of the rows means nothing:
// voice 14 is at index 1, voice 1 at index 2, and voice 10 stands before voice 9. So the table
// must be searched with vpm_clip_row_of, never indexed by voice. Voices 7, 11, 12 and 13 have no
// row. The seven row_en rows hold the same names, but vpm_load_clip looks for them in the folder
// of the voice asked for, so voice 5 needs the English file names in its own folder. To give a
// language its own words, write a new row function and change its call here.
const vpm_clip_row vpm_clip_table[VPM_ROWS] = {
    row_en(0),  // English (American)
    row_en(14), // English (British)
    row_de(1),  // German
    row_fr(2),  // French
    row_it(3),  // Italian
    row_es(4),  // Spanish
    row_en(5),  // Swedish
    row_en(6),  // Danish
    row_en(8),  // Dutch
    row_en(10), // Finnish
    row_en(9),  // Norwegian
};

// Finds the row by the voice number stored in it: voice 14 gives the second row, the British one.
// The pointer refers to the constant table, so it stays valid for the whole run and must not be
// freed. The caller must test it for null before reading text.
const vpm_clip_row *vpm_clip_row_of(std::uint16_t voice) {
    // The row is taken by reference because its address is returned; a copy would be gone after
    // the return. If two rows held the same voice, the first would win and the second would never
    // be used.
    for (const vpm_clip_row &row : vpm_clip_table)
        if (row.voice == voice)
            return &row;
    // A voice without a row, such as 7, is an ordinary result and not an assert: vpm_load_clip
    // then returns with the list already emptied, and the phrase has no clips.
    return nullptr;
}
