// Sundrel's texts in its five languages, code page 1252 (byte escapes split off the letters
// that follow them).

#include "Sundrel/CDP/CDP_intf.h"

// Each row holds ten strings in the same order, the language's own name first. Only the position
// ties a text to its translations, so a text added, dropped or moved in one row must be changed in
// all five. A hex escape swallows each hex digit that follows: unsplit, "\xFC" before "bertragung"
// would read on through "be" and no longer name one character, hence the broken literals.
const link_text_table link_texts = {{
    {"English", "Error reading file", "Map Transfer", "Plexaro transfer", "Not enough disk space",
     "of", "Preparing to write maps", "Transfer aborted", "written", "Vantrel"},
    {"Deutsch", "Fehler beim Lesen der Datei",
     "Karten\xFC"
     "bertragung",
     "Plexaro-\xDC"
     "bertragung",
     "Nicht gen\xFC"
     "gend Speicherplatz",
     "von", "Karten werden zum Schreiben vorbereitet",
     "\xDC"
     "bertragung abgebrochen",
     "geschrieben", "Vantrel"},
    {"Fran\xE7"
     "ais",
     "Erreur de lecture du fichier", "Transfert de cartes", "Transfert Plexaro",
     "Espace disque insuffisant", "sur",
     "Pr\xE9"
     "paration de l'\xE9"
     "criture des cartes",
     "Transfert interrompu",
     "\xE9"
     "crits",
     "Vantrel"},
    {"Italiano", "Errore di lettura del file", "Trasferimento mappe", "Trasferimento Plexaro",
     "Spazio su disco insufficiente", "di", "Preparazione alla scrittura delle mappe",
     "Trasferimento interrotto", "scritti", "Vantrel"},
    {"Espa\xF1"
     "ol",
     "Error al leer el archivo", "Transferencia de mapas", "Transferencia Plexaro",
     "No hay suficiente espacio en disco", "de", "Preparando la escritura de mapas",
     "Transferencia cancelada", "escritos", "Vantrel"},
}};
