/*                                                               Preformatted text
Program

   The program below is kept as it is; markup inside PRE still counts.
   
 */
#include <stdio.h>

/* Tabs and blanks are kept. */
int main(void) {
        int a = 1 && 2;
        printf("%d\n", a < 3 ? a : 0);
        return 0;
}/*

   In XMP markup is text:
   
 */
<B>not bold</B> &amp; no entity/*

 */
LISTING keeps tabs/*

   The end. */
