// Vantrel's texts in its five languages, code page 1252 (byte escapes split off the letters that
// follow them).

#include "Sundrel/CDP/CDP_intf.h"

// Each row holds one language's ten texts, and a text is known only by its position, so all rows
// keep the same order: the language's own name first, the address prompts and results between, an
// empty text last. Adjacent literals join into one. Without the split, \xE9 followed by e would be
// read as one longer hex escape.
const link_text_table link_texts = {{
    {"English", "Address Type", "Choose an address to locate:", "Home", "No address found", "Other",
     "Success!", "Work", "Vantrel", ""},
    {"Deutsch", "Adresstyp",
     "Zu suchende Adresse w\xE4"
     "hlen:",
     "Privat", "Keine Adresse gefunden", "Andere", "Erfolgreich!",
     "Gesch\xE4"
     "ftlich",
     "Vantrel", ""},
    {"Fran\xE7"
     "ais",
     "Type d'adresse",
     "Choisissez l'adresse \xE0"
     " localiser :",
     "Domicile",
     "Aucune adresse trouv\xE9"
     "e",
     "Autre",
     "R\xE9"
     "ussi !",
     "Bureau", "Vantrel", ""},
    {"Italiano", "Tipo di indirizzo", "Scegliere l'indirizzo da localizzare:", "Casa",
     "Nessun indirizzo trovato", "Altro", "Operazione riuscita!", "Lavoro", "Vantrel", ""},
    {"Espa\xF1"
     "ol",
     "Tipo de direcci\xF3"
     "n",
     "Elija la direcci\xF3"
     "n que desea localizar:",
     "Casa",
     "No se encontr\xF3"
     " ninguna direcci\xF3"
     "n",
     "Otra",
     "\xA1"
     "Correcto!",
     "Trabajo", "Vantrel", ""},
}};
