/*                                                        Code in literal elements
   Code ends where its literal element ends; the prose around it, which may say
   * / or /* freely, is comment.
   
 */
int wide77______________________________________________________________ = 1;/*


   A line of code that fills the screen:
   
 */
int wide79________________________________________________________________ = 1;
/*

   And one a column shorter:
   
 */
int wide78_______________________________________________________________ = 1;
/*

   An example inside preformatted text is code as well:
   
 */
int before = 1;

int inside = 2;
int after = 3;/*

   The end. */
