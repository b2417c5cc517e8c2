/* Answers, through its exit status, whether the locale its environment names loads: the
   launcher runs it with exactly the environment it hands to Wine, because the C library reads
   LANG, LC_* and LOCPATH from a process's own environment and nowhere else.
     0   the locale loads and its character set is UTF-8
     80  the locale does not load
     81  it loads with another character set
   (numbers no signal has, since the launcher learns a signal's number the same way) */
#include <langinfo.h>
#include <locale.h>
#include <string.h>

int main(void)
{
    locale_t locale = newlocale(LC_ALL_MASK, "", (locale_t)0);
    if (locale == (locale_t)0)
        return 80;
    int utf8 = strcmp(nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
    freelocale(locale);
    return utf8 ? 0 : 81;
}
