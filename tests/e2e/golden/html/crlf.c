/*                                                  A page saved on another system
                                   LINE ENDS
                                       
   Every line of this page ends in CR LF, as pages saved on other systems do.
   The words run on as in any page, and a link[1] ends with its marker.
   
 */
line one
  line two

line four/*

      first item
      
      second item
      
 */
<B>literal</B> text
keeps its lines/*

   A lone CR ends a line as well. */
